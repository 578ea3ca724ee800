#pragma once
// A fair readers-writer lock: any number of readers or one writer, served in arrival order, so a waiting
// writer holds back the readers that come after it and cannot be starved.
//
//   auto reading = co_await lock.read();
#include <cstddef>
#include <optional>

#include "async/core.hpp"
#include "async/semaphore.hpp"

namespace async {

using ReadGuard = SemaphorePermit;
using WriteGuard = SemaphorePermit;

class RwLock {
 public:
  static constexpr std::size_t kMaxReaders = std::size_t{1} << 30;

  Task<ReadGuard> read() const { return permits_.acquire(1); }
  Task<WriteGuard> write() const { return permits_.acquire(kMaxReaders); }
  std::optional<ReadGuard> try_read() const { return permits_.try_acquire(1); }
  std::optional<WriteGuard> try_write() const { return permits_.try_acquire(kMaxReaders); }

 private:
  Semaphore permits_{kMaxReaders};  // a reader takes one, a writer takes them all
};

}  // namespace async
