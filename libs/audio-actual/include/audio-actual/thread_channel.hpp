#pragma once
// Blocking channels between a starting thread and a capture thread. Waits with a deadline measure time
// on async::Clock, so a paused test clock decides when a start-up times out.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <async/clock.hpp>
#include <async/detail/ring_queue.hpp>

namespace audio_actual {

template <class T>
class ThreadChannel {
 public:
  static constexpr std::chrono::milliseconds kRunningSlice{250};

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // A ring that grows to the most values ever queued at once and keeps its size: a steady stream
    // (the raw tap's blocks) allocates nothing once it has it.
    async::detail::RingQueue<T> queue;
    int senders = 1;
    bool receiver_alive = true;
    std::size_t capacity = 0;  // 0: unbounded
    // try_send wakes the receiver once this many values are queued (or the queue is full), so that it
    // takes them at one wake-up; send() and close() always wake it.
    std::size_t wake_batch = 1;
    // Called, under the mutex, after every send() and when the last sender goes: for a receiver that
    // waits on something other than this channel (see Receiver::on_send).
    std::function<void()> on_send;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&& other) noexcept : s_(std::move(other.s_)) {}
    Sender& operator=(Sender&& other) noexcept {
      close();
      s_ = std::move(other.s_);
      return *this;
    }
    ~Sender() { close(); }
    // Queues the value, waiting while a bounded channel is full; false once the receiver is gone.
    bool send(T value) const {
      if (!s_) return false;
      {
        std::unique_lock lock(s_->mutex);
        s_->changed.wait(lock, [&] {
          return !s_->receiver_alive || s_->capacity == 0 || s_->queue.size() < s_->capacity;
        });
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
        if (s_->on_send) s_->on_send();
      }
      s_->changed.notify_all();
      return true;
    }
    enum class TrySend { sent, full, closed };
    // Queues the value only when there is room now; never waits. The receiver is woken as the
    // channel's wake batch says.
    TrySend try_send(T&& value) const {
      if (!s_) return TrySend::closed;
      bool wake = false;
      {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive) return TrySend::closed;
        if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return TrySend::full;
        s_->queue.push_back(std::move(value));
        const auto queued = s_->queue.size();
        wake = queued >= s_->wake_batch || (s_->capacity != 0 && queued >= s_->capacity);
      }
      if (wake) s_->changed.notify_all();
      return TrySend::sent;
    }
    // Dropping the sender closes the channel.
    void close() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        if (--s_->senders == 0 && s_->on_send) s_->on_send();
      }
      s_->changed.notify_all();
      s_.reset();
    }

   private:
    std::shared_ptr<State> s_;
  };

  enum class Outcome { value, closed, timed_out };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&& other) noexcept : s_(std::move(other.s_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      s_ = std::move(other.s_);
      return *this;
    }
    ~Receiver() { close(); }
    // Dropping the receiver makes every send fail.
    void close() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        async::detail::RingQueue<T>().swap(s_->queue);
        s_->on_send = nullptr;
      }
      s_->changed.notify_all();
      s_.reset();
    }
    // Waits without a limit; nullopt once the channel is closed and empty.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mutex);
      s_->changed.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop();
    }
    // `hook` runs after every value sent (not those of try_send) and when the last sender goes, under the
    // channel's lock (keep it short: it wakes the receiver's own wait); an empty one removes it. Once this
    // returns, a hook removed is no longer running.
    void on_send(std::function<void()> hook) {
      std::lock_guard lock(s_->mutex);
      s_->on_send = std::move(hook);
    }
    // Waits until `deadline` on async::Clock.
    std::pair<Outcome, std::optional<T>> recv_until(async::TimePoint deadline) {
      return recv_until(deadline, kRunningSlice);
    }
    // The same, looking at a running clock every `running_slice` (a clock paused meanwhile is noticed that
    // late): a receiver that waits for long on a clock no test pauses meanwhile wakes no more often than
    // its deadline and its values ask.
    std::pair<Outcome, std::optional<T>> recv_until(async::TimePoint deadline, async::Duration running_slice) {
      std::unique_lock lock(s_->mutex);
      for (;;) {
        if (!s_->queue.empty()) return {Outcome::value, pop()};
        if (s_->senders == 0) return {Outcome::closed, std::nullopt};
        const auto now = async::Clock::global().now();
        if (now >= deadline) return {Outcome::timed_out, std::nullopt};
        // A paused clock only moves when a test advances it: look again at short intervals. A running
        // one is looked at every 250 ms (a clock paused during the wait is noticed that late), so a
        // long wait costs a few wake-ups a second, not 200.
        const auto slice = async::Clock::global().is_paused() ? async::Duration(std::chrono::milliseconds(5))
                                                              : running_slice;
        s_->changed.wait_for(lock, std::min<async::Duration>(deadline - now, slice));
      }
    }

   private:
    std::optional<T> pop() {
      if (s_->queue.empty()) return std::nullopt;
      T value = std::move(s_->queue.front());
      s_->queue.pop_front();
      s_->changed.notify_all();  // room for a waiting sender
      return value;
    }
    std::shared_ptr<State> s_;
  };

  // `wake_batch`: see State (1: every value wakes the receiver).
  static std::pair<Sender, Receiver> make(std::size_t capacity = 0, std::size_t wake_batch = 1) {
    auto state = std::make_shared<State>();
    state->capacity = capacity;
    state->wake_batch = std::max<std::size_t>(wake_batch, 1);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace audio_actual
