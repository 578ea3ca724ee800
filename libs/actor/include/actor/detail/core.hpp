#pragma once
// The shared heart of one actor: its mailbox, its stop/kill signals, its links and its end. Handles
// (ActorCell, ActorRef, JoinHandle) point here; the actor's own task (an async task, on its own strand)
// drives it. Every member may be called from any thread.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <async/detail/ring_queue.hpp>
#include <async/notify.hpp>
#include <async/oneshot.hpp>
#include <async/task.hpp>
#include <async/watch.hpp>

#include "actor/cell.hpp"
#include "actor/error.hpp"
#include "actor/supervision.hpp"

namespace actor::detail {

// How the actor's task ended.
struct Exit {
  enum class Kind { start_failed, terminated, failed };
  Kind kind = Kind::terminated;
  std::optional<std::string> reason;  // terminated
  std::optional<Error> error;         // start_failed, failed
};

inline Exit killed_exit() { return Exit{Exit::Kind::terminated, std::string(kKilledReason), std::nullopt}; }

struct Killed {};
struct StopTaken {
  std::optional<std::string> reason;
};

class CoreBase : public std::enable_shared_from_this<CoreBase> {
 public:
  CoreBase(std::optional<std::string> name, const boost::asio::any_io_executor& executor);
  virtual ~CoreBase();
  CoreBase(const CoreBase&) = delete;
  CoreBase& operator=(const CoreBase&) = delete;

  ActorId id() const { return id_; }
  const std::optional<std::string>& name() const { return name_; }
  // The runtime's executor the actor's task runs on.
  const boost::asio::any_io_executor& executor() const { return executor_; }

  void request_stop(std::optional<std::string> reason);
  void kill();
  bool is_stopped() const;
  async::Task<void> wait_ended();
  std::optional<async::JoinError> join_error() const;

  // Links this actor (not yet launched) to `supervisor`; once the supervisor is ending it is killed instead.
  void link_to(const std::shared_ptr<CoreBase>& supervisor);
  void unlink_from(CoreBase& supervisor);
  // A notice about a linked child; dropped once this actor has stopped taking messages.
  void deliver(SupervisionEvent event);

  // Runs `body` as the actor's task. `start_reply` hears the outcome of the start step.
  void launch(async::Task<Exit> body, async::OneshotSender<Result<void>> start_reply);
  // The start step succeeded: tells the spawner and the supervisor.
  void report_started();

  // Whether a wait for the end is registered (a wait that gave up leaves nothing behind).
  bool has_end_waiters() const { return !ended_signal_.is_closed(); }

 protected:
  // Empties the mailbox and refuses further messages; messages are destroyed outside the lock.
  virtual void close_mailbox() = 0;

  // Takes the next signal or supervision notice in priority order; nullopt when there is none.
  std::optional<std::variant<Killed, StopTaken, SupervisionEvent>> take_signal_locked();

  mutable std::mutex mutex_;
  bool accepting_ = true;  // guarded by mutex_
  async::Notify wakeup_;   // one permit: several notifications before a wait count once

 private:
  static async::Task<void> drive(std::shared_ptr<CoreBase> self, async::Task<Exit> body);
  void finish(Exit exit, bool cancelled);
  void forget_child(const CoreBase& child);

  const ActorId id_;
  const std::optional<std::string> name_;
  const boost::asio::any_io_executor executor_;

  // Guarded by mutex_.
  std::optional<async::JoinHandle<void>> task_;  // detached; kept to cancel the task on kill
  bool killed_ = false;
  bool stop_requested_ = false;
  std::optional<std::string> stop_reason_;
  std::deque<SupervisionEvent> events_;
  bool started_ = false;
  bool drove_ = false;            // the task ran drive (else it was cancelled before its first turn)
  bool taking_children_ = true;   // false from the moment finish takes the children
  bool ended_ = false;
  std::optional<async::JoinError> join_error_;
  std::optional<async::OneshotSender<Result<void>>> start_reply_;
  std::weak_ptr<CoreBase> supervisor_;
  std::vector<std::shared_ptr<CoreBase>> children_;

  // True once the end has been fully reported; every wait_ended watches it.
  async::WatchSender<bool> ended_signal_{async::watch(false).first};
};

template <class M>
class Core final : public CoreBase {
 public:
  using Item = std::variant<Killed, StopTaken, SupervisionEvent, M>;

  using CoreBase::CoreBase;

  // Queues a message; gives it back when the actor no longer takes messages.
  std::optional<M> push(M message) {
    {
      std::lock_guard lock(mutex_);
      if (!accepting_) return std::optional<M>(std::move(message));
      messages_.push_back(std::move(message));
    }
    wakeup_.notify_one();
    return std::nullopt;
  }

  // The messages queued when the stop was taken; kept until the actor's stop hook has run.
  void drop_held_messages() {
    Mailbox dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }

  // The next thing for the actor's loop: kill, then stop, then supervision notices, then messages.
  async::Task<Item> next() {
    for (;;) {
      if (auto item = take_next()) co_return std::move(*item);
      co_await wakeup_.notified();
    }
  }

 private:
  std::optional<Item> take_next() {
    std::lock_guard lock(mutex_);
    if (auto signal = take_signal_locked()) {
      if (std::holds_alternative<StopTaken>(*signal)) {
        while (!messages_.empty()) {
          held_.push_back(std::move(messages_.front()));
          messages_.pop_front();
        }
      }
      return std::visit([](auto&& s) { return std::optional<Item>(Item(std::move(s))); }, std::move(*signal));
    }
    if (messages_.empty()) return std::nullopt;
    std::optional<Item> item(std::in_place, std::in_place_type<M>, std::move(messages_.front()));
    messages_.pop_front();
    return item;
  }

  void close_mailbox() override {
    Mailbox dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    accepting_ = false;
    dropped.swap(messages_);
  }

  // A ring that keeps its slots: a steady stream of messages allocates nothing once it has its size.
  using Mailbox = async::detail::RingQueue<M>;
  Mailbox messages_;  // guarded by mutex_
  Mailbox held_;      // guarded by mutex_
};

}  // namespace actor::detail
