#pragma once
// The names every part of the async library is written in.
#include <chrono>
#include <utility>
#include <type_traits>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "async/detail/pooled_frame.hpp"

namespace async {

// A coroutine that runs on the runtime; `co_await` it from another one, or spawn it.
template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// The io_context executor under a task's strand. Work that a strand hands to it from one of the runtime's
// own threads (a strand that was entered inline and found more work queued when it finished, a task
// started inline) is a continuation of what that thread runs: it goes to the thread's own queue and runs
// there next, after the work queued before it, instead of waking an idle thread for it. Work posted with
// asio::post (a fork) and work from other threads still wakes one.
using StrandInner = decltype(boost::asio::require(std::declval<boost::asio::io_context::executor_type>(),
                                                  boost::asio::execution::relationship.continuation));

// The strand a task runs on: over the runtime's own io_context executor, so that it fits in an Executor's
// in-place buffer and copying, querying or dispatching through an Executor that holds it allocates
// nothing (a strand over the type-erased Executor is too large for it and goes to the heap each time).
using Strand = boost::asio::strand<StrandInner>;

// `executor` itself when it is a strand (a Strand, or a strand over an executor of another kind); else a
// new Strand on it, or, for an executor that is no io_context's (a test's thread pool), a strand over it.
Executor make_strand(const Executor& executor);

// The executor a strand made by make_strand runs on (the io_context's plain executor for a Strand);
// `executor` itself when it is no strand.
Executor inner_executor(const Executor& executor);

// What a Task<T> yields as a value: T, or std::monostate for Task<void> (select, with_cancel).
template <class T>
using value_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

}  // namespace async
