#include "db-plugin/errors.hpp"

#include <fmt/format.h>

#include "unicode_trim.hpp"

namespace db_plugin {

std::string RezavovivRuntimeError::to_string() const {
  switch (kind_) {
    case Kind::unavailable_in_local_only_mode:
      return "rezavoviv runtime is unavailable in local-only mode";
    case Kind::not_configured:
      return "rezavoviv runtime is not configured";
    case Kind::not_started:
      return "rezavoviv runtime is not started";
    case Kind::already_active:
      return "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure";
    case Kind::zero_sync_interval:
      return "rezavoviv sync interval must be greater than 0";
    case Kind::unsent_local_changes:
      return "rezavoviv has unsent local changes; sync first or explicitly discard them";
    case Kind::local_status_busy:
      return "rezavoviv local status is busy; try again";
    case Kind::sync_extension:
      return extension_ ? extension_->to_string() : std::string();
  }
  return {};
}

RezavovivBindingError RezavovivBindingError::rows_of_other_workspace(std::string table) {
  RezavovivBindingError error(Kind::rows_of_other_workspace);
  error.table_ = std::move(table);
  return error;
}

std::string RezavovivBindingError::to_string() const {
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

namespace {

// The display text of each DbPluginError variant.
struct Display {
  std::string operator()(const DbPluginError::Io& e) const { return e.message; }
  std::string operator()(const DbPluginError::E2eeRecoveryKeyRequired&) const {
    return "end-to-end encryption recovery key setup is required before RezavOviv can start";
  }
  std::string operator()(const DbPluginError::RezavovivActivityDeferred&) const { return "rezavoviv_activity_deferred"; }
  std::string operator()(const DbPluginError::RezavovivConfigurationCancelled&) const {
    return "rezavoviv_configuration_cancelled";
  }
  std::string operator()(const DbPluginError::RezavovivActivityDrainTimeout&) const { return "rezavoviv_activity_drain_timeout"; }
  std::string operator()(const DbPluginError::TransactionRowCountMismatch& e) const {
    return fmt::format("transaction statement {} affected {} rows; expected {}", e.index, e.actual, e.expected);
  }
  template <class Wrapped>
  std::string operator()(const Wrapped& wrapped) const {
    return wrapped.to_string();
  }
};
}  // namespace

std::string DbPluginError::to_string() const { return std::visit(Display{}, value_); }

std::expected<std::string, RezavovivBindingError> validate_workspace_id(std::string_view text) {
  const auto trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty() || trimmed == "00000000-0000-0000-0000-000000000000")
    return std::unexpected(RezavovivBindingError(RezavovivBindingError::Kind::invalid_workspace_id));
  return std::string(trimmed);
}

}  // namespace db_plugin
