#include "async/semaphore.hpp"

#include <utility>

#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"

namespace async {
namespace detail {

struct Acquire final : WaitNode {
  explicit Acquire(std::size_t n) : count(n) {}
  std::size_t count;
};

class SemaphoreState final : public Waitable {
 public:
  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  // A waiter leaving the front may let the ones behind it through.
  void cancel_wait(WaitNode& node, Wakeups& wake) override {
    Waitable::cancel_wait(node, wake);
    grant(wake);
  }

  // Under `mutex`.
  bool can_take_now(std::size_t count) const { return waiters.empty() && available >= count; }

  void release(std::size_t count, Wakeups& wake) {
    available += count;
    grant(wake);
  }

  void grant(Wakeups& wake) {
    while (!waiters.empty()) {
      auto& front = static_cast<Acquire&>(waiters.front());
      if (front.count > available) return;
      available -= front.count;
      wake.add(*waiters.pop_front());
    }
  }

  std::size_t available;
  WaitList waiters;
};

}  // namespace detail

SemaphorePermit::SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
    : state_(std::move(state)), count_(count) {}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (!state_) return;
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->release(std::exchange(count_, 0), wake);
  state_.reset();
}

void SemaphorePermit::forget() {
  state_.reset();
  count_ = 0;
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Task<SemaphorePermit> Semaphore::acquire(std::size_t count) const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->can_take_now(count)) {
      state->available -= count;
      co_return SemaphorePermit(state, count);
    }
  }
  // Once woken, the permits are ours: a cancellation arriving later finds the node gone, and the permit
  // returned here gives them back when the cancelled task unwinds.
  auto node = detail::make_recycled<detail::Acquire>(count);
  co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
    if (state->can_take_now(count)) {
      state->available -= count;
      return false;
    }
    state->waiters.push_back(node);
    return true;
  });
  co_return SemaphorePermit(state, count);
}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t count) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->can_take_now(count)) return std::nullopt;
  state_->available -= count;
  return SemaphorePermit(state_, count);
}

void Semaphore::add_permits(std::size_t count) const {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->release(count, wake);
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace async
