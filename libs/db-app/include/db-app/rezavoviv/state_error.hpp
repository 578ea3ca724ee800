#pragma once
// The one error kind of the workspace binding, local-row claim, library connections, projection and
// full-resync recovery state, and the workspace-id rule they share.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db-core/error.hpp"

namespace db_app {

class RezavovivStateError {
 public:
  enum class Kind {
    database,  // a database error, shown with its own text
    claim_cancelled,
    projection_cancelled,
    invalid_workspace_id,
    invalid_binding,
    invalid_projection,
    invalid_recovery_state,
    recovery_state_changed,
    bound_to_different_account,
    rows_of_other_workspace,
  };
  explicit RezavovivStateError(Kind kind) : kind_(kind) {}
  explicit RezavovivStateError(db_core::Error error) : kind_(Kind::database), database_(std::move(error)) {}
  // "<table> contains rows owned by a different RezavOviv workspace".
  static RezavovivStateError rows_of_other_workspace(std::string table);

  Kind kind() const { return kind_; }
  // The database error this one carries, when it is one.
  const db_core::Error* database_error() const { return database_ ? &*database_ : nullptr; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::optional<db_core::Error> database_;
  std::string table_;
};

template <class T>
using RezavovivResult = std::expected<T, RezavovivStateError>;

inline std::unexpected<RezavovivStateError> rezavoviv_fail(RezavovivStateError::Kind kind) {
  return std::unexpected(RezavovivStateError(kind));
}
inline std::unexpected<RezavovivStateError> rezavoviv_fail(db_core::Error error) {
  return std::unexpected(RezavovivStateError(std::move(error)));
}

// The workspace-ID rule: surrounding Unicode white space trimmed; an empty result or the nil UUID
// "00000000-0000-0000-0000-000000000000" (byte for byte) is refused with "workspace ID is invalid".
// Gives the trimmed id.
RezavovivResult<std::string> validate_workspace_id(std::string_view text);

// Whether something other than Unicode white space remains after trimming.
bool is_non_blank(std::string_view text);

}  // namespace db_app
