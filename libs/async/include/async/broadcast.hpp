#pragma once
// A broadcast channel: every receiver sees every value sent after it subscribed. The channel keeps the
// last `capacity` values; a receiver that falls further behind loses the oldest ones and is told how many
// (BroadcastRecvError lagged, with the count), then goes on from the oldest value still kept.
//
//   auto [tx, rx] = async::broadcast<Event>(128);
//   auto other = tx.subscribe();
//   auto event = co_await rx.recv();  // std::expected<Event, BroadcastRecvError>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/channel_error.hpp"
#include "async/core.hpp"
#include "async/detail/wait.hpp"

namespace async {

struct BroadcastRecvError {
  enum class Kind { closed, lagged };
  Kind kind;
  std::uint64_t skipped = 0;  // lagged: how many values this receiver lost

  std::string to_string() const {
    return kind == Kind::closed ? "channel closed" : "channel lagged by " + std::to_string(skipped);
  }
};

namespace detail {

template <class T>
class BroadcastState final : public Waitable {
 public:
  explicit BroadcastState(std::size_t capacity) : capacity(capacity) {}

  // Under `mutex`. Values are numbered from 0; `kept` holds numbers first_kept .. next - 1.
  const std::size_t capacity;
  std::deque<T> kept;
  std::uint64_t first_kept = 0;
  std::uint64_t next = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  WaitList waiting;
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      while (!state_->waiting.empty()) wake.add(*state_->waiting.pop_front());
    }
  }

  // Gives how many receivers will see the value; fails (giving it back) when there are none.
  std::expected<std::size_t, SendError<T>> send(T value) const {
    std::optional<T> evicted;  // destroyed outside the lock
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return std::unexpected(SendError<T>{std::move(value)});
    state_->kept.push_back(std::move(value));
    ++state_->next;
    if (state_->kept.size() > state_->capacity) {
      evicted.emplace(std::move(state_->kept.front()));
      state_->kept.pop_front();
      ++state_->first_kept;
    }
    while (!state_->waiting.empty()) wake.add(*state_->waiting.pop_front());
    return state_->receivers;
  }

  // A new receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The next value; lagged when values were lost since the last call; closed once every sender is gone
  // and everything kept was received. The receiver must stay in place while a recv is pending.
  Task<std::expected<T, BroadcastRecvError>> recv() {
    using Kind = BroadcastRecvError::Kind;
    auto state = state_;
    auto node = std::make_shared<detail::WaitNode>();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (next_ < state->first_kept) {
          const auto skipped = state->first_kept - next_;
          next_ = state->first_kept;
          co_return std::unexpected(BroadcastRecvError{Kind::lagged, skipped});
        }
        if (next_ < state->next) {
          std::expected<T, BroadcastRecvError> value(state->kept[next_ - state->first_kept]);
          ++next_;
          co_return value;
        }
        if (state->senders == 0) co_return std::unexpected(BroadcastRecvError{Kind::closed});
      }
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (next_ < state->next || state->senders == 0) return false;
        state->waiting.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

  // The next value when one is kept (or lagged / closed as recv reports them); nullopt when nothing
  // waits and a sender is still there. Never waits.
  std::optional<std::expected<T, BroadcastRecvError>> try_recv() {
    using Kind = BroadcastRecvError::Kind;
    std::lock_guard lock(state_->mutex);
    if (next_ < state_->first_kept) {
      const auto skipped = state_->first_kept - next_;
      next_ = state_->first_kept;
      return std::unexpected(BroadcastRecvError{Kind::lagged, skipped});
    }
    if (next_ < state_->next) {
      std::expected<T, BroadcastRecvError> value(state_->kept[next_ - state_->first_kept]);
      ++next_;
      return value;
    }
    if (state_->senders == 0) return std::unexpected(BroadcastRecvError{Kind::closed});
    return std::nullopt;
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;
};

// `capacity` (at least 1) is how many values a slow receiver can fall behind before it loses some.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(std::max<std::size_t>(capacity, 1));
  return {BroadcastSender<T>(state), BroadcastReceiver<T>(state, 0)};
}

}  // namespace async
