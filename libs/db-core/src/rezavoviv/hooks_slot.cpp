#include "db-core/rezavoviv/hooks_slot.hpp"

namespace db_core::rezavoviv_ops {

void ReplicaHooksSlot::set(ReplicaHooksPtr hooks) {
  {
    std::lock_guard lock(mutex_);
    hooks_.swap(hooks);
  }
  // `hooks` now holds the previous object; it is let go here, outside the lock.
}

ReplicaHooksPtr ReplicaHooksSlot::get() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

}  // namespace db_core::rezavoviv_ops
