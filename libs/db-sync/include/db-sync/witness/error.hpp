#pragma once
// The error of every witness operation: a kind and an English message (its text is the message
// alone). An error that wraps a lower one ends with the lower error's text after ": ".
#include <cstdint>
#include <expected>
#include <string>

#include <db-app/e2ee/cooperative.hpp>
#include <db-app/e2ee/replica_error.hpp>
#include <http/http.hpp>

namespace db_sync {

// The witness work's cancel signal: db_app's (set once, never cleared, waited on).
using CancelSignal = db_app::CancelSignal;

struct WitnessError {
  enum class Kind : std::uint8_t {
    InvalidData,  // a malformed configuration, reply, page or event
    Interrupted,  // the operation was cancelled
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  const std::string& to_string() const { return message; }
  bool operator==(const WitnessError&) const = default;
};

template <class T>
using WitnessResult = std::expected<T, WitnessError>;

inline WitnessError witness_invalid_data(std::string message) {
  return {WitnessError::Kind::InvalidData, std::move(message)};
}
// "E2EE witness request cancelled".
WitnessError witness_cancelled_error();
// "E2EE witness request failed: " and the HTTP layer's text.
WitnessError witness_request_error(const http::Error& cause);
// The replica's cancellation becomes the cancelled error; any other replica error "E2EE witness state
// failed: " and its text.
WitnessError witness_state_error(const db_app::ReplicaError& cause);
// "E2EE freshness witness rollback was detected".
WitnessError witness_rollback_error();
// The cancelled error when the signal is set.
WitnessResult<void> witness_check_cancelled(const CancelSignal& signal);

}  // namespace db_sync
