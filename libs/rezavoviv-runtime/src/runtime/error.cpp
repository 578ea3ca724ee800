#include "rezavoviv-runtime/error.hpp"

#include "db-core/rezavoviv/state.hpp"

namespace rezavoviv_runtime {

std::string RezavovivRuntimeError::to_string() const {
  switch (kind_) {
    case Kind::local_only:
      return "rezavoviv runtime is unavailable in local-only mode";
    case Kind::not_configured:
      return "rezavoviv runtime is not configured";
    case Kind::not_started:
      return "rezavoviv runtime is not started";
    case Kind::runtime_active:
      return "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure";
    case Kind::invalid_sync_interval:
      return "rezavoviv sync interval must be greater than 0";
    case Kind::unsynced_table:
      return db_core::rezavoviv_ops::to_string(db_core::rezavoviv_ops::RuntimeStateRefusal::unsynced_table);
    case Kind::unsent_changes:
      return "rezavoviv has unsent local changes; sync first or explicitly discard them";
    case Kind::local_status_busy:
      return "rezavoviv local status is busy; try again";
    case Kind::sync:
      return sync_ ? sync_->to_string() : std::string();
  }
  return {};
}

}  // namespace rezavoviv_runtime
