// The fuzz build's async::CancelToken: a flag without waiters. clang 14 cannot compile libs/async's
// coroutine code, and the apply fuzz only reads the flag (nothing waits on it or cancels it). Only the
// "replica-apply" fuzz target links this file; the application and the tests link libs/async.
#include <async/cancel.hpp>

#include <atomic>

namespace async {
namespace detail {

class CancelState {
 public:
  std::atomic<bool> cancelled{false};
};

}  // namespace detail

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}
CancelToken::CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
void CancelToken::cancel() const { state_->cancelled = true; }
bool CancelToken::is_cancelled() const { return state_->cancelled; }

}  // namespace async
