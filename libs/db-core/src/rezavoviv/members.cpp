#include "db-core/rezavoviv/members.hpp"

namespace db_core::rezavoviv_ops {

SyncMembers* sync_members(const Db& db) { return static_cast<SyncMembers*>(db.sync_members().get()); }

void rezavoviv_runtime_nudge(SyncMembers& members) {
  bool running = false;
  {
    std::lock_guard lock(members.runtime.mutex);
    running = members.runtime.state.running;
  }
  if (running) members.wake.notify_one();
}

}  // namespace db_core::rezavoviv_ops
