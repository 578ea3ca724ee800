#pragma once
// A channel for exactly one value, typically a reply.
//
//   auto [reply_tx, reply_rx] = async::oneshot<Answer>();
//   requests.send(Request{question, std::move(reply_tx)});
//   auto answer = co_await reply_rx.recv();  // RecvError if the request was dropped unanswered
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/channel_error.hpp"
#include "async/core.hpp"
#include "async/detail/deadline.hpp"
#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"

namespace async {

namespace detail {

template <class T>
class OneshotState final : public Waitable {
 public:
  // Under `mutex`.
  void sender_gone(Wakeups& wake) {
    sender_alive = false;
    if (!receiver.empty()) wake.add(*receiver.pop_front());
  }

  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList receiver;
};

// The waiter of a receive with a deadline, and the deadline's action: once it comes, a receiver still
// waiting is taken out of the queue and woken to give up.
template <class T>
struct TimedOneshotWait final : WaitNode, DeadlineAction {
  explicit TimedOneshotWait(std::shared_ptr<OneshotState<T>> s) : state(std::move(s)) {}
  void fire(Wakeups& wake) override {
    std::lock_guard lock(state->mutex);
    if (queued) {
      elapsed = true;
      list->remove(*this);
      wake.add(*this);
    } else if (!state->value && state->sender_alive) {
      elapsed = true;  // the receiver is between its look and its wait
    }
    // Otherwise the sender woke the receiver first: its value (or the error) is the outcome.
  }
  std::shared_ptr<OneshotState<T>> state;
  bool elapsed = false;  // guarded by the state's mutex
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~OneshotSender() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone(wake);
  }

  // Hands the value over; fails (giving it back) when the receiver is gone.
  std::expected<void, SendError<T>> send(T value) && {
    auto state = std::move(state_);
    detail::Wakeups wake;
    std::lock_guard lock(state->mutex);
    if (!state->receiver_alive) {
      state->sender_alive = false;
      return std::unexpected(SendError<T>{std::move(value)});
    }
    state->value.emplace(std::move(value));
    state->sender_gone(wake);
    return {};
  }

  // The receiver is gone: nobody waits for the value any more.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }

  // The value, or RecvError when the sender went away without sending.
  Task<std::expected<T, RecvError>> recv() {
    auto state = state_;
    auto node = detail::make_recycled<detail::WaitNode>();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->value) {
          std::expected<T, RecvError> value(std::move(*state->value));
          state->value.reset();
          co_return value;
        }
        if (!state->sender_alive) co_return std::unexpected(RecvError{});
      }
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (state->value || !state->sender_alive) return false;
        state->receiver.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

  // The same, or nullopt once `deadline` has come first (a value waiting then stays for a later recv).
  // The deadline is a timer armed by this wait itself: no second task races it.
  Task<std::optional<std::expected<T, RecvError>>> recv_until(TimePoint deadline) {
    auto state = state_;
    auto node = detail::make_recycled<detail::TimedOneshotWait<T>>(state);
    detail::ArmedDeadline timer;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (node->elapsed) co_return std::nullopt;
        if (state->value) {
          std::expected<T, RecvError> value(std::move(*state->value));
          state->value.reset();
          co_return value;
        }
        if (!state->sender_alive) co_return std::expected<T, RecvError>(std::unexpected(RecvError{}));
      }
      if (!timer.armed() && !timer.arm(deadline, node)) co_return std::nullopt;
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (state->value || !state->sender_alive || node->elapsed) return false;
        state->receiver.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = detail::make_recycled<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace async
