#pragma once
// A watch channel: one sender publishes the latest value, any number of receivers read it and wait for
// changes. Receivers see only the newest value, never the ones in between.
//
//   auto [tx, rx] = async::watch<Status>(Status::idle);
//   tx.send(Status::recording);
//   while (co_await rx.changed()) render(rx.borrow_and_update());
//
// borrow() copies the value out, so no lock is held across an await.
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/channel_error.hpp"
#include "async/core.hpp"
#include "async/detail/wait.hpp"

namespace async {

namespace detail {

template <class T>
class WatchState final : public Waitable {
 public:
  explicit WatchState(T initial) : value(std::move(initial)) {}

  // Under `mutex`.
  void publish(Wakeups& wake) {
    ++version;
    while (!waiting.empty()) wake.add(*waiting.pop_front());
  }

  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  WaitList waiting;
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The value, which is marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Waits for a value this receiver has not seen and marks it seen; RecvError once the sender is gone
  // with nothing new. The receiver must stay in place while it is pending.
  Task<std::expected<void, RecvError>> changed() {
    auto state = state_;
    auto node = std::make_shared<detail::WaitNode>();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return std::expected<void, RecvError>{};
        }
        if (!state->sender_alive) co_return std::unexpected(RecvError{});
      }
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (state->version != seen_ || !state->sender_alive) return false;
        state->waiting.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    while (!state_->waiting.empty()) wake.add(*state_->waiting.pop_front());
  }

  // Replaces the value and wakes the receivers; fails (giving it back) when there are none.
  std::expected<void, SendError<T>> send(T value) const {
    T previous = std::move(value);  // swapped with the old value, destroyed outside the lock
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return std::unexpected(SendError<T>{std::move(previous)});
    std::swap(state_->value, previous);
    state_->publish(wake);
    return {};
  }

  // Changes the value in place (under the channel's lock: `modify` must not use the channel) and wakes
  // the receivers, whether or not any are left.
  template <class F>
  void send_modify(F&& modify) const {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    std::forward<F>(modify)(state_->value);
    state_->publish(wake);
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return WatchReceiver<T>(state_, state_->version);
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace async
