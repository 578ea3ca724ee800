#include "async/notify.hpp"

#include <boost/asio/this_coro.hpp>

#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"

namespace async {
namespace detail {

struct NotifyWaiter final : WaitNode {
  bool woken_by_one = false;
};

class NotifyState final : public Waitable {
 public:
  // Under `mutex`.
  bool permit = false;
  WaitList waiters;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

Task<void> Notify::notified() const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (std::exchange(state->permit, false)) co_return;
  }
  auto node = detail::make_recycled<detail::NotifyWaiter>();
  co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
    if (std::exchange(state->permit, false)) return false;
    state->waiters.push_back(node);
    return true;
  });
  // Woken by notify_one but cancelled before resuming (a lost select): pass the notification on.
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (node->woken_by_one && cancellation.cancelled() != boost::asio::cancellation_type::none) {
    notify_one();
    if (detail::cancelled_after_wake(cancellation, *node)) {
      co_await boost::asio::this_coro::throw_if_cancelled(false);
      co_await detail::let_go();
    }
  }
}

void Notify::notify_one() const {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->permit = true;
    return;
  }
  auto node = std::static_pointer_cast<detail::NotifyWaiter>(state_->waiters.pop_front());
  node->woken_by_one = true;
  wake.add(*node);
}

void Notify::notify_waiters() const {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  while (!state_->waiters.empty()) wake.add(*state_->waiters.pop_front());
}

}  // namespace async
