#pragma once
// Multi-producer, single-consumer channels. Senders are cheap copyable handles; the receiver is one
// move-only handle. When every sender is gone the receiver drains what is queued and then sees the end
// (nullopt); when the receiver is gone or closed, sends fail and give the value back.
//
//   auto [tx, rx] = async::mpsc_bounded<Event>(64);
//   co_await tx.send(event);                 // waits for room
//   while (auto event = co_await rx.recv()) handle(*event);
//
// A bounded channel hands room to waiting senders in the order they came. A cancelled recv takes nothing.
#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/channel_error.hpp"
#include "async/core.hpp"
#include "async/detail/recycled.hpp"
#include "async/detail/ring_queue.hpp"
#include "async/detail/wait.hpp"

namespace async {

template <class T>
class MpscSender;
template <class T>
class MpscReceiver;

namespace detail {

template <class T>
struct BlockedSend final : WaitNode {
  explicit BlockedSend(T v) : value(std::move(v)) {}
  T value;
  bool delivered = false;
};

template <class T>
class MpscState final : public Waitable {
 public:
  explicit MpscState(std::size_t capacity) : capacity(capacity) {}

  // Everything below runs under `mutex`.
  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
  bool can_send_now() const { return has_room() && blocked_senders.empty(); }

  void push(T value, Wakeups& wake) {
    queue.push_back(std::move(value));
    if (!receiver.empty()) wake.add(*receiver.pop_front());
  }

  std::optional<T> pop(Wakeups& wake) {
    if (queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue.front()));
    queue.pop_front();
    while (has_room() && !blocked_senders.empty()) {
      auto sender = std::static_pointer_cast<BlockedSend<T>>(blocked_senders.pop_front());
      queue.push_back(std::move(sender->value));
      sender->delivered = true;
      wake.add(*sender);
    }
    return value;
  }

  bool ended() const { return queue.empty() && (senders == 0 || closed); }

  // Wakes the receiver once no sender is left.
  void sender_gone(Wakeups& wake) {
    if (--senders == 0 && !receiver.empty()) wake.add(*receiver.pop_front());
  }

  void close(Wakeups& wake) {
    closed = true;
    while (!blocked_senders.empty()) wake.add(*blocked_senders.pop_front());
    if (!receiver.empty()) wake.add(*receiver.pop_front());
  }

  RingQueue<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool closed = false;  // by the receiver
  WaitList receiver;
  WaitList blocked_senders;
};

}  // namespace detail

template <class T>
class MpscSender {
 public:
  explicit MpscSender(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}
  MpscSender(const MpscSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  MpscSender(MpscSender&& other) noexcept = default;
  MpscSender& operator=(MpscSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MpscSender() {
    if (!state_) return;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone(wake);
  }

  // Queues `value`, waiting for room when the channel is bounded and full.
  Task<std::expected<void, SendError<T>>> send(T value) const {
    auto state = state_;
    {
      detail::Wakeups wake;
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return std::unexpected(SendError<T>{std::move(value)});
      if (state->can_send_now()) {
        state->push(std::move(value), wake);
        co_return std::expected<void, SendError<T>>{};
      }
    }
    auto blocked = std::make_shared<detail::BlockedSend<T>>(std::move(value));
    co_await detail::async_wait(state, blocked, [&](detail::Wakeups& wake) {
      if (state->closed) return false;
      if (state->can_send_now()) {
        state->push(std::move(blocked->value), wake);
        blocked->delivered = true;
        return false;
      }
      state->blocked_senders.push_back(blocked);
      return true;
    });
    std::lock_guard lock(state->mutex);
    if (blocked->delivered) co_return std::expected<void, SendError<T>>{};
    co_return std::unexpected(SendError<T>{std::move(blocked->value)});
  }

  std::expected<void, TrySendError<T>> try_send(T value) const {
    using Kind = typename TrySendError<T>::Kind;
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    // The error is built in place: GCC 12 took a temporary's moved-from value for uninitialised.
    using Result = std::expected<void, TrySendError<T>>;
    if (state_->closed) return Result(std::unexpect, Kind::closed, std::move(value));
    if (!state_->can_send_now()) return Result(std::unexpect, Kind::full, std::move(value));
    state_->push(std::move(value), wake);
    return {};
  }

  // The receiver is gone or closed.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  std::shared_ptr<detail::MpscState<T>> state_;
};

template <class T>
class MpscReceiver {
 public:
  explicit MpscReceiver(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}
  MpscReceiver(MpscReceiver&&) noexcept = default;
  MpscReceiver& operator=(MpscReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~MpscReceiver() {
    if (!state_) return;
    detail::RingQueue<T> dropped;  // destroyed outside the lock
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->close(wake);
    dropped.swap(state_->queue);
  }

  // The next value; nullopt once every sender is gone (or close() was called) and the queue is drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    std::shared_ptr<detail::WaitNode> node;  // made on the first wait: a queued value needs none
    for (;;) {
      {
        detail::Wakeups wake;
        std::lock_guard lock(state->mutex);
        if (auto value = state->pop(wake)) co_return value;
        if (state->ended()) co_return std::nullopt;
      }
      if (!node) node = detail::make_recycled<detail::WaitNode>();
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (!state->queue.empty() || state->ended()) return false;
        state->receiver.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

  std::optional<T> try_recv() {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    return state_->pop(wake);
  }

  // Refuses further sends; what is queued can still be received.
  void close() {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    state_->close(wake);
  }

 private:
  std::shared_ptr<detail::MpscState<T>> state_;
};

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc_unbounded() {
  auto state = std::make_shared<detail::MpscState<T>>(0);
  return {MpscSender<T>(state), MpscReceiver<T>(state)};
}

// A capacity of 0 is taken as 1.
template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc_bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::MpscState<T>>(std::max<std::size_t>(capacity, 1));
  return {MpscSender<T>(state), MpscReceiver<T>(state)};
}

}  // namespace async
