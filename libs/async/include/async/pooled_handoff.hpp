#pragma once
// Hand-offs to a task's strand that take their memory from the shared pool (detail/shared_pool.hpp), for
// work that goes back and forth between a task and an object on another strand at a steady rate (a
// socket's writes of audio frames). Through the type-erased Executor, every such hand-off took a function
// object from the heap, and the strand's operation came from Asio's per-thread cache, which keeps a block
// on the thread that freed it: a hand-off between two workers found none and went to the heap too.
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "async/core.hpp"
#include "async/detail/shared_pool.hpp"
#include "async/detail/wait.hpp"

namespace async {

// The shared pool as an Asio allocator: bound to a handler (boost::asio::bind_allocator), the state of
// the operation it completes comes from the pool.
using PoolAllocator = detail::SharedPoolAllocator<void>;

// A task's Strand whose operations take the shared pool's memory.
using PooledStrand =
    decltype(boost::asio::require(std::declval<Strand>(), boost::asio::execution::allocator(PoolAllocator())));

// `executor`'s strand with the pool's memory, when it is a task's Strand.
inline std::optional<PooledStrand> pooled_strand(const Executor& executor) {
  if (const auto* strand = executor.target<Strand>()) {
    return boost::asio::require(*strand, boost::asio::execution::allocator(PoolAllocator()));
  }
  return std::nullopt;
}

// A completion token whose operation keeps its state in the pool and completes on `strand`, in the pool's
// memory too: `co_await socket.async_write_some(buffers, bind_pooled(strand, use_awaitable))` from a
// coroutine that runs on that strand.
template <class Token>
auto bind_pooled(const PooledStrand& strand, Token&& token) {
  return boost::asio::bind_executor(strand, boost::asio::bind_allocator(PoolAllocator(), std::forward<Token>(token)));
}

// boost::asio::dispatch in pooled memory when `executor` is a task's Strand: `f` runs at once when the
// calling thread already runs in the strand, or when the strand is free and the calling thread is one of
// the runtime's (it enters the strand in place); otherwise it is queued on the strand. For the runtime's
// own threads: a thread outside it wakes a task through this library's waits, which pass its gate.
template <class F>
void dispatch_pooled(const Executor& executor, F&& f) {
  if (const auto* strand = executor.target<Strand>()) {
    namespace execution = boost::asio::execution;
    execution::execute(
        boost::asio::prefer(boost::asio::require(*strand, execution::allocator(PoolAllocator())), execution::blocking.possibly),
        std::forward<F>(f));
    return;
  }
  boost::asio::dispatch(executor, std::forward<F>(f));
}

// Queues `f` from any thread on an io_context that runs on a thread of its own (not the runtime's), never
// inline, in pooled memory.
template <class F>
void post_to_io_thread(const boost::asio::io_context::executor_type& executor, F&& f) {
  namespace execution = boost::asio::execution;
  execution::execute(boost::asio::require(executor, execution::blocking.never, execution::allocator(PoolAllocator())),
                     std::forward<F>(f));
}

}  // namespace async
