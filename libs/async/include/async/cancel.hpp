#pragma once
// CancelToken: a cancellation signal that tasks can watch. Copies share one state; a child is cancelled
// with its parent, never the other way round.
//
//   async::CancelToken stop;
//   auto got = co_await async::with_cancel(stop, rx.recv());  // nullopt once stop.cancel() was called
#include <memory>
#include <optional>
#include <utility>

#include "async/core.hpp"
#include "async/select.hpp"

namespace async {

namespace detail {
class CancelState;
}

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool is_cancelled() const;
  Task<void> cancelled() const;  // completes once cancelled
  CancelToken child() const;

 private:
  explicit CancelToken(std::shared_ptr<detail::CancelState> state);
  std::shared_ptr<detail::CancelState> state_;
};

// Runs `task` until it ends or `token` is cancelled, whichever comes first; the task is cancelled (and has
// unwound) in the second case, which gives nullopt. A token cancelled beforehand never starts the task.
template <class T>
Task<std::optional<value_t<T>>> with_cancel(CancelToken token, Task<T> task) {
  auto outcome = co_await select(token.cancelled(), std::move(task));
  if (outcome.index() == 0) co_return std::nullopt;
  co_return std::get<1>(std::move(outcome));
}

}  // namespace async
