#pragma once
// The one error of the encrypted replica's local store (replica storage, the local witness records and
// the publishing of local edits): a database error, an E2EE error, or one of eight kinds with a fixed
// message. The text of a wrapped error is the wrapped error's own text, unchanged.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <e2ee/error.hpp>

#include "db-core/error.hpp"

namespace db_app {

class ReplicaError {
 public:
  enum class Kind : std::uint8_t {
    Database,              // the SQLite access layer's error
    Crypto,                // an E2eeError
    InvalidTableOrField,   // "encrypted replica contains an invalid table or field"
    UnsupportedValue,      // "encrypted replica contains an unsupported SQLite value"
    InvalidRow,            // "encrypted replica contains an invalid row"
    ApplyRowTooLarge,      // "encrypted replica row exceeds the apply byte limit"
    RepairRecordTooLarge,  // "encrypted witness record exceeds the repair byte limit"
    UploadBatchTooLarge,   // "encrypted witness upload exceeds the batch byte limit"
    Cancelled,             // "encrypted replica operation was cancelled"
    RollbackDetected,      // "encrypted replica rollback was detected"
  };

  ReplicaError(db_core::Error error) : value_(std::move(error)) {}  // NOLINT: wraps implicitly
  ReplicaError(e2ee::E2eeError error) : value_(error) {}            // NOLINT: wraps implicitly
  // One of the eight kinds without payload (Database and Crypto are made from their errors).
  static ReplicaError of(Kind kind) { return ReplicaError(kind); }

  Kind kind() const;
  const db_core::Error* database() const { return std::get_if<db_core::Error>(&value_); }
  std::optional<e2ee::E2eeError> crypto() const;
  std::string to_string() const;

 private:
  explicit ReplicaError(Kind kind) : value_(kind) {}
  std::variant<db_core::Error, e2ee::E2eeError, Kind> value_;
};

template <class T>
using ReplicaResult = std::expected<T, ReplicaError>;

inline std::unexpected<ReplicaError> replica_fail(ReplicaError::Kind kind) {
  return std::unexpected(ReplicaError::of(kind));
}

// The caller's cancellation check: true once the work is to stop. Read only at the cancel points a
// routine names; an empty function never cancels.
using CancelCheck = std::function<bool()>;
// Hands control back to the caller's scheduler once between units of work (a batch, a field, a
// page); an empty function does nothing.
using CooperativeYield = std::function<void()>;

inline bool is_cancelled(const CancelCheck& cancel) { return cancel && cancel(); }
inline void cooperative_yield(const CooperativeYield& yield) {
  if (yield) yield();
}

}  // namespace db_app
