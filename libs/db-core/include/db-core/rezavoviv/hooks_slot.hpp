#pragma once
// The slot of the encrypted sync layer's hooks object on a handle opened with the sync extension
// (SyncMembers::hooks). The encrypted sync layer fills it with rezavoviv_runtime_set_hooks; the
// cloud-sync runtime reads it around each cycle. The hooks type belongs to libs/db-sync, which sits
// above this library: it is only named here, so the slot holds and hands out the shared object without
// calling it. Callers that call the hooks include <db-sync/e2ee_sync/hooks.hpp> themselves.
#include <memory>
#include <mutex>
#include <utility>

namespace db_sync {
class RezavovivReplicaHooks;
}

namespace db_core::rezavoviv_ops {

using ReplicaHooksPtr = std::shared_ptr<db_sync::RezavovivReplicaHooks>;

class ReplicaHooksSlot {
 public:
  // Stores `hooks` (null empties the slot); the previous object is let go after the slot's lock is
  // released, so its destructor may take other locks.
  void set(ReplicaHooksPtr hooks);
  // The stored object, or null.
  ReplicaHooksPtr get() const;
  // Runs `f(const ReplicaHooksPtr&)` under the slot's lock (for a short, non-waiting call on the hooks,
  // such as a cancel request that must not race a replacement).
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(hooks_);
  }

 private:
  mutable std::mutex mutex_;
  ReplicaHooksPtr hooks_;
};

}  // namespace db_core::rezavoviv_ops
