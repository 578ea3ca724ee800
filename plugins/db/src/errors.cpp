#include "db-plugin/errors.hpp"

#include <fmt/format.h>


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

}  // namespace db_plugin
