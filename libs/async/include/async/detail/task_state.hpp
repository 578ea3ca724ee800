#pragma once
// What a JoinHandle shares with its running task: the result, the tasks waiting to join, and the way to
// cancel it. Spawned tasks also sit in their execution context's registry so that shutting the runtime down
// can cancel them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/core.hpp"
#include "async/detail/outside_gate.hpp"
#include "async/detail/wait.hpp"

namespace async {

struct JoinError {
  enum class Kind { cancelled, panicked };
  Kind kind;
  std::string message;  // the panic's text; empty when cancelled

  std::string to_string() const;  // "task was cancelled" / "task panicked: <message>"
};

namespace detail {

class TaskRegistry;

class TaskBase : public Waitable, public std::enable_shared_from_this<TaskBase> {
 public:
  // Asks the task to stop at its next await (a blocking job: not to start).
  virtual void cancel() = 0;
  // Lets go of what belongs to the runtime (its strand); called when the task ends, and by shutdown for a
  // task that never will, once no runtime thread runs.
  virtual void release_runtime() {}

  TaskRegistry* registry = nullptr;
  std::function<void()> exit_hook;  // run once the task has ended (block_on)
};

// Every live task spawned on one execution context.
class TaskRegistry : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit TaskRegistry(boost::asio::execution_context& context);

  // False once the context shuts down: the caller cancels the task at once.
  bool add(const std::shared_ptr<TaskBase>& task);
  void remove(TaskBase& task);
  void cancel_all();  // and refuse new tasks from now on
  void release_all();  // release_runtime() of every task left
  bool wait_empty_for(std::chrono::milliseconds limit);
  std::size_t size() const;

 private:
  void shutdown() override {}

  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_map<TaskBase*, std::shared_ptr<TaskBase>> tasks_;
  bool closing_ = false;
};

TaskRegistry& task_registry(const Executor& executor);

// How a task that threw ended: cancelled when its cancellation was requested and the exception is the
// aborted await; otherwise a panic, which is logged.
JoinError join_error_from(const std::exception_ptr& error, bool cancel_requested);
bool is_operation_aborted(const std::exception_ptr& error);

template <class T>
class TaskState : public TaskBase {
 public:
  // Under `mutex`.
  bool finished() const { return result.has_value() || joined; }

  void finish(std::expected<T, JoinError> outcome) {
    Wakeups wake;
    std::lock_guard lock(mutex);
    result.emplace(std::move(outcome));
    while (!joiners.empty()) wake.add(*joiners.pop_front());
  }

  std::optional<std::expected<T, JoinError>> result;
  bool joined = false;  // the result was taken by join()
  WaitList joiners;
};

// A coroutine spawned on its own strand; cancellation is emitted on that strand. The state keeps its copy
// of the strand only while the task runs: a handle may outlive the runtime, and a strand must not.
template <class T>
class AsyncTaskState final : public TaskState<T> {
 public:
  explicit AsyncTaskState(Executor s)
      : gate_(outside_gate_of(s)), strand_(std::in_place, std::move(s)) {}

  void cancel() override {
    cancel_requested.store(true);
    auto pass = gate_->pass();
    if (!pass) return;
    std::lock_guard lock(this->mutex);
    if (!strand_) return;  // exited
    // A task not yet under way sees `cancel_requested` at its start; the signal is only for one that is
    // (before that, co_spawn may still be installing its handler in the slot on the spawning thread, and
    // a signal taking effect before the task's first await would end it outside co_spawn's reach).
    boost::asio::post(*strand_, [self = std::static_pointer_cast<AsyncTaskState>(this->shared_from_this())] {
      if (self->started && !self->exited.load()) self->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  // The co_spawn completion, on the strand. `error` is set only when the task was cancelled before its
  // first instruction ran.
  void on_exit(const std::exception_ptr& error) {
    exited.store(true);
    release_runtime();  // here, on a runtime thread
    bool has_result;
    {
      std::lock_guard lock(this->mutex);
      has_result = this->result.has_value();
    }
    if (!has_result) {
      this->finish(std::unexpected(join_error_from(error, cancel_requested.load())));
    }
    // Moved out: a hook may own what owns this state.
    if (auto hook = std::exchange(this->exit_hook, nullptr)) hook();
    if (this->registry) this->registry->remove(*this);
  }

  void release_runtime() override {
    std::optional<Executor> strand;  // destroyed after the lock
    std::lock_guard lock(this->mutex);
    strand.swap(strand_);
    signal.slot().clear();  // the handler co_spawn installed holds the strand too
  }

  boost::asio::cancellation_signal signal;  // used on the strand only (or with no runtime thread left)
  bool started = false;                     // on the strand only: run_task has begun
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> exited{false};

 private:
  std::shared_ptr<OutsideGate> gate_;
  std::optional<Executor> strand_;  // guarded by `mutex`; empty once exited
};

template <class T>
class BlockingTaskState final : public TaskState<T> {
 public:
  void cancel() override { cancel_requested.store(true); }
  std::atomic<bool> cancel_requested{false};
};

template <class T>
Task<void> run_task(std::shared_ptr<AsyncTaskState<T>> state, Task<T> task) {
  // co_spawn may start a task inline when its spawner runs on the same io_context; a task starts on its
  // own turn instead, so that spawn() never runs the task's code and a cancel right after spawn() wins.
  state->started = true;
  co_await boost::asio::post(boost::asio::use_awaitable);
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (state->cancel_requested.load()) {
    state->finish(std::unexpected(JoinError{JoinError::Kind::cancelled, {}}));
    co_return;
  }
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->finish({});
    } else {
      state->finish(co_await std::move(task));
    }
  } catch (...) {
    const bool cancelled = state->cancel_requested.load() ||
                           cancellation.cancelled() != boost::asio::cancellation_type::none;
    state->finish(std::unexpected(join_error_from(std::current_exception(), cancelled)));
  }
}

}  // namespace detail
}  // namespace async
