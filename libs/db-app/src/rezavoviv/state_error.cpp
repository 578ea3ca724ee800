#include "db-app/rezavoviv/state_error.hpp"

#include "base/utf8.hpp"

namespace db_app {

RezavovivStateError RezavovivStateError::rows_of_other_workspace(std::string table) {
  RezavovivStateError error(Kind::rows_of_other_workspace);
  error.table_ = std::move(table);
  return error;
}

std::string RezavovivStateError::to_string() const {
  switch (kind_) {
    case Kind::database:
      return database_ ? database_->to_string() : std::string();
    case Kind::claim_cancelled:
      return "RezavOviv workspace claim was cancelled";
    case Kind::projection_cancelled:
      return "RezavOviv workspace projection was cancelled";
    case Kind::invalid_workspace_id:
      return "workspace ID is invalid";
    case Kind::invalid_binding:
      return "local RezavOviv workspace binding is invalid";
    case Kind::invalid_projection:
      return "RezavOviv workspace projection is invalid";
    case Kind::invalid_recovery_state:
      return "RezavOviv recovery state is invalid";
    case Kind::recovery_state_changed:
      return "RezavOviv recovery state changed unexpectedly";
    case Kind::bound_to_different_account:
      return "this local database is already bound to a different account";
    case Kind::rows_of_other_workspace:
      return table_ + " contains rows owned by a different RezavOviv workspace";
  }
  return {};
}

RezavovivResult<std::string> validate_workspace_id(std::string_view text) {
  const auto trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "00000000-0000-0000-0000-000000000000")
    return rezavoviv_fail(RezavovivStateError::Kind::invalid_workspace_id);
  return std::string(trimmed);
}

bool is_non_blank(std::string_view text) { return !base::trim_unicode_white_space(text).empty(); }

}  // namespace db_app
