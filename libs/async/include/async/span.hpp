#pragma once
// A log span carried by a task: every time the task runs, on whichever thread, the span is entered,
// so the events it and the code it awaits emit record the span; while it waits the span is left.
//
//   auto outcome = co_await async::in_span({"session"}, transcribe(file));
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/core.hpp"
#include "base/log.hpp"

namespace async {
namespace detail {

// Runs each function it is given through the inner executor with the span entered.
class SpanExecutor {
 public:
  SpanExecutor(Executor inner, std::shared_ptr<const base::log::Span> span)
      : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class Property>
  auto query(const Property& property) const noexcept -> decltype(boost::asio::query(std::declval<const Executor&>(), property)) {
    return boost::asio::query(inner_, property);
  }
  template <class Property>
  auto require(const Property& property) const
      -> std::enable_if_t<std::is_convertible_v<decltype(boost::asio::require(std::declval<const Executor&>(), property)), Executor>,
                          SpanExecutor> {
    return SpanExecutor(boost::asio::require(inner_, property), span_);
  }
  template <class Property>
  auto prefer(const Property& property) const
      -> std::enable_if_t<std::is_convertible_v<decltype(boost::asio::prefer(std::declval<const Executor&>(), property)), Executor>,
                          SpanExecutor> {
    return SpanExecutor(boost::asio::prefer(inner_, property), span_);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      base::log::SpanGuard entered(*span);
      std::move(f)();
    });
  }

  bool operator==(const SpanExecutor& other) const noexcept { return inner_ == other.inner_ && span_ == other.span_; }
  bool operator!=(const SpanExecutor& other) const noexcept { return !(*this == other); }

 private:
  Executor inner_;
  std::shared_ptr<const base::log::Span> span_;
};

}  // namespace detail

// Awaits `task` with `span` entered whenever it runs. Its value, exception and cancellation are those
// of the task awaited directly; it runs on the caller's executor (its strand), so it runs in turn
// with the caller as an awaited task does.
template <class T>
Task<T> in_span(base::log::Span span, Task<T> task) {
  const Executor caller = co_await boost::asio::this_coro::executor;
  const Executor spanned(detail::SpanExecutor(caller, std::make_shared<const base::log::Span>(std::move(span))));
  // The task's end resumes the caller inline, inside the span's entry: the caller goes on from a turn
  // of its own, with the task's value or exception.
  std::optional<value_t<T>> value;
  std::exception_ptr error;
  try {
    auto run = boost::asio::co_spawn(spanned, std::move(task), boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(run);
      value.emplace();
    } else {
      value.emplace(co_await std::move(run));
    }
  } catch (...) {
    error = std::current_exception();
  }
  auto turn = boost::asio::post(caller, boost::asio::use_awaitable);
  co_await std::move(turn);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace async
