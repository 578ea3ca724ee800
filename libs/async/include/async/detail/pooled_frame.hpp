#pragma once
// Coroutine frames of Task<T> (asio::awaitable<T, any_io_executor>) from the frame pool
// (detail/shared_pool.hpp) instead of Asio's per-thread cache. That cache keeps a freed frame on the
// thread that frees it, in one of a few slots, and never one over 1020 bytes: a task started on one
// runtime thread and ended on another, a nested call whose frame is large, or more frames in flight
// than slots, went to the heap each time. The pool is one for the process, by size class, so a frame
// freed anywhere is found again by the next call of its size.
//
// The promise is Asio's own frame type with only its allocation replaced: no member is added, so the
// promise sits where Asio's coroutine handle arithmetic expects it. An awaited Task is handed the
// caller's frame as Asio's own type (its await_suspend names it), through AwaitTask.
#include <coroutine>
#include <cstddef>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/detail/shared_pool.hpp"

namespace async::detail {

template <class U, class Executor>
class AwaitTask {
 public:
  explicit AwaitTask(boost::asio::awaitable<U, Executor> task) : task(std::move(task)) {}

  bool await_ready() const noexcept { return task.await_ready(); }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> caller) {
    using AsioFrame = boost::asio::detail::awaitable_frame<typename Promise::value_type, Executor>;
    task.await_suspend(std::coroutine_handle<AsioFrame>::from_promise(caller.promise()));
  }
  decltype(auto) await_resume() { return task.await_resume(); }

 private:
  boost::asio::awaitable<U, Executor> task;
};

template <class T, class Executor>
class PooledFrame final : public boost::asio::detail::awaitable_frame<T, Executor> {
 public:
  using value_type = T;

  static void* operator new(std::size_t size) { return frame_pool_allocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { frame_pool_deallocate(block, size); }

  using Base = boost::asio::detail::awaitable_frame<T, Executor>;
  using Base::await_transform;
  // Asio's own transform first: it throws when the task was cancelled.
  template <class U>
  AwaitTask<U, Executor> await_transform(boost::asio::awaitable<U, Executor> task) {
    return AwaitTask<U, Executor>(Base::await_transform(std::move(task)));
  }
};

}  // namespace async::detail

template <class T, class... Args>
struct std::coroutine_traits<boost::asio::awaitable<T, boost::asio::any_io_executor>, Args...> {
  using promise_type = async::detail::PooledFrame<T, boost::asio::any_io_executor>;
};
