#pragma once
// An async mutex: lock() waits without blocking the thread, and waiters get the lock in arrival order.
// It guards no data of its own: keep the guard for as long as the data is used.
//
//   auto guard = co_await mutex.lock();
#include <optional>

#include "async/core.hpp"
#include "async/semaphore.hpp"

namespace async {

using MutexGuard = SemaphorePermit;  // release() unlocks early

class Mutex {
 public:
  Task<MutexGuard> lock() const { return permits_.acquire(); }
  // Fails when the mutex is held or others wait for it.
  std::optional<MutexGuard> try_lock() const { return permits_.try_acquire(); }

 private:
  Semaphore permits_{1};
};

}  // namespace async
