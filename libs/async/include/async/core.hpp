#pragma once
// The names every part of the async library is written in.
#include <chrono>
#include <type_traits>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace async {

// A coroutine that runs on the runtime; `co_await` it from another one, or spawn it.
template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// What a Task<T> yields as a value: T, or std::monostate for Task<void> (select, with_cancel).
template <class T>
using value_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

}  // namespace async
