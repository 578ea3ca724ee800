#include "db-core/rezavoviv/members.hpp"

namespace db_core::rezavoviv_ops {

SyncMembers* sync_members(const Db& db) { return static_cast<SyncMembers*>(db.sync_members().get()); }

void rezavoviv_reset_runtime_state(RuntimeStateCell& cell) {
  std::function<void()> stop;
  {
    std::lock_guard lock(cell.mutex);
    cell.state.running = false;
    cell.state.network_initialized = false;
    stop = std::move(cell.state.stop_background);
    cell.state.stop_background = nullptr;
    cell.state.has_unsent_changes.reset();
  }
  if (stop) stop();  // lets the task go without waiting for it
}

}  // namespace db_core::rezavoviv_ops
