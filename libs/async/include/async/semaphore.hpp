#pragma once
// A counting semaphore that serves waiters strictly in arrival order: a large request at the front holds
// back smaller ones behind it. Mutex and RwLock are built on it.
//
//   async::Semaphore downloads(4);
//   auto permit = co_await downloads.acquire();  // released when `permit` goes
#include <cstddef>
#include <memory>
#include <optional>

#include "async/core.hpp"

namespace async {

namespace detail {
class SemaphoreState;
}

// Permits held; they go back to the semaphore on destruction or release().
class [[nodiscard]] SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count);
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  void release();
  void forget();  // keeps the permits out of the semaphore for good
  std::size_t count() const { return count_; }

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  Task<SemaphorePermit> acquire(std::size_t count = 1) const;
  // Fails when too few permits are free or others are already waiting.
  std::optional<SemaphorePermit> try_acquire(std::size_t count = 1) const;
  void add_permits(std::size_t count) const;
  std::size_t available_permits() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace async
