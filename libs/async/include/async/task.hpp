#pragma once
// Tasks: spawn a coroutine (or a blocking call) and keep its JoinHandle. An exception escaping the task is
// reported through the handle as a panic, never taking the process down. Dropping a handle that was not
// detached cancels the task: it stops at its next await.
//
//   auto handle = async::spawn(fetch_settings());
//   auto settings = co_await handle.join();   // std::expected<Settings, JoinError>
#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/panic.hpp"
#include "async/core.hpp"
#include "async/detail/task_state.hpp"
#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"
#include "async/runtime.hpp"

namespace async {

template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&& other) noexcept
      : state_(std::move(other.state_)), detached_(std::exchange(other.detached_, false)) {}
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      detached_ = std::exchange(other.detached_, false);
    }
    return *this;
  }
  ~JoinHandle() { drop(); }

  // Waits for the task to end and gives its outcome; call it once.
  Task<std::expected<T, JoinError>> join() { return join_state(state_); }

  // Asks the task to stop at its next await; join() then reports it cancelled (unless it ended first).
  void cancel() {
    if (state_) state_->cancel();
  }

  // Lets the task run on; dropping the handle then does nothing.
  void detach() { detached_ = true; }

  bool is_finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->finished();
  }

 private:
  void drop() {
    if (state_ && !detached_) state_->cancel();
    state_.reset();
  }

  static Task<std::expected<T, JoinError>> join_state(std::shared_ptr<detail::TaskState<T>> state) {
    if (!state) base::panic("join on an empty JoinHandle");
    auto node = detail::make_recycled<detail::WaitNode>();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->joined) base::panic("a task was joined twice");
        if (state->result) {
          auto outcome = std::move(*state->result);
          state->result.reset();
          state->joined = true;
          co_return outcome;
        }
      }
      co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
        if (state->finished()) return false;
        state->joiners.push_back(node);
        return true;
      });
      if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
        co_await boost::asio::this_coro::throw_if_cancelled(false);
        co_await detail::let_go();
      }
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
  bool detached_ = false;
};

namespace detail {

template <class T>
JoinHandle<T> spawn_with_exit_hook(Executor executor, Task<T> task, std::function<void()> exit_hook) {
  auto strand = make_strand(executor);
  auto state = std::make_shared<AsyncTaskState<T>>(strand);
  state->exit_hook = std::move(exit_hook);
  auto& registry = task_registry(executor);
  const bool accepted = registry.add(state);
  if (accepted) {
    state->registry = &registry;
  } else {
    state->cancel_requested.store(true);  // refused (the runtime shuts down): it ends at its start
  }
  boost::asio::co_spawn(
      strand, run_task(state, std::move(task)),
      boost::asio::bind_cancellation_slot(
          state->signal.slot(),
          boost::asio::bind_executor(strand, [state](std::exception_ptr error) { state->on_exit(error); })));
  return JoinHandle<T>(state);
}

}  // namespace detail

// Starts `task` on `executor`: on its own strand, or on the strand `executor` is (a task's own, to run in
// turn with it).
template <class T>
JoinHandle<T> spawn(Executor executor, Task<T> task) {
  return detail::spawn_with_exit_hook(std::move(executor), std::move(task), {});
}

// Starts `task` on the current runtime.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return spawn(detail::current_runtime().executor(), std::move(task));
}

template <class F>
using blocking_result_t = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>;

// Runs `f` on the current runtime's blocking pool. Cancelling it only stops a job that has not started.
template <class F>
JoinHandle<blocking_result_t<F>> spawn_blocking(F&& f) {
  using R = blocking_result_t<F>;
  auto state = std::make_shared<detail::BlockingTaskState<R>>();
  detail::current_runtime().post_blocking([state, f = std::forward<F>(f)]() mutable {
    if (state->cancel_requested.load()) {
      state->finish(std::unexpected(JoinError{JoinError::Kind::cancelled, {}}));
      return;
    }
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        state->finish({});
      } else {
        state->finish(f());
      }
    } catch (...) {
      state->finish(std::unexpected(detail::join_error_from(std::current_exception(), false)));
    }
  });
  return JoinHandle<R>(state);
}

// Awaits `f` run on the blocking pool: gives what it returns, rethrows what it throws. The await cannot
// be cancelled (f may use the caller's locals); a cancelled caller stops at its next await after it.
template <class F>
Task<blocking_result_t<F>> run_blocking(F f) {
  using R = blocking_result_t<F>;
  auto& runtime = detail::current_runtime();
  std::optional<value_t<R>> value;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        runtime.post_blocking([&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              value.emplace();
            } else {
              value.emplace(f());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(executor, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

namespace detail {

template <class T>
struct BlockOnResult {
  std::optional<value_t<T>> value;
  std::exception_ptr error;
  Completion done;
};

template <class T>
Task<void> capture_result(Task<T> task, std::shared_ptr<BlockOnResult<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}

}  // namespace detail

// Gives the runtime a turn (the caller resumes after what was queued before it) and stops a cancelled
// task here: for loops whose awaits may all complete without suspending, so that a cancel requested
// meanwhile takes effect.
inline Task<void> yield_now() {
  co_await boost::asio::post(boost::asio::use_awaitable);
  detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
}

template <class T>
T Runtime::block_on(Task<T> task) {
  auto out = std::make_shared<detail::BlockOnResult<T>>();
  auto handle = detail::spawn_with_exit_hook(executor(), detail::capture_result(std::move(task), out),
                                             [out] { out->done.set(); });
  wait_for(out->done);
  handle.detach();
  if (out->error) std::rethrow_exception(out->error);
  if (!out->value) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

}  // namespace async
