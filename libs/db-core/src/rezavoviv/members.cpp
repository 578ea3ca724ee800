#include "db-core/rezavoviv/members.hpp"

#include <utility>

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

void rezavoviv_runtime_set_hooks(SyncMembers& members, ReplicaHooksPtr hooks) { members.hooks.set(std::move(hooks)); }

void rezavoviv_release_runtime(SyncMembers& members) {
  std::function<void()> stop;
  {
    std::lock_guard lock(members.runtime.mutex);
    members.runtime.state.running = false;
    stop = std::exchange(members.runtime.state.stop_background, nullptr);
  }
  if (stop) stop();
}

}  // namespace db_core::rezavoviv_ops
