#include "async/cancel.hpp"

#include <vector>

#include "async/detail/recycled.hpp"
#include "async/detail/wait.hpp"

namespace async {
namespace detail {

class CancelState final : public Waitable {
 public:
  // Under `mutex`.
  bool cancelled = false;
  WaitList waiters;
  std::vector<std::weak_ptr<CancelState>> children;
};

}  // namespace detail

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

CancelToken::CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

void CancelToken::cancel() const {
  std::vector<std::weak_ptr<detail::CancelState>> children;
  {
    detail::Wakeups wake;
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    while (!state_->waiters.empty()) wake.add(*state_->waiters.pop_front());
    children.swap(state_->children);
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancelToken(std::move(child)).cancel();
  }
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

Task<void> CancelToken::cancelled() const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled) co_return;
  }
  auto node = detail::make_recycled<detail::WaitNode>();
  co_await detail::async_wait(state, node, [&](detail::Wakeups&) {
    if (state->cancelled) return false;
    state->waiters.push_back(node);
    return true;
  });
}

CancelToken CancelToken::child() const {
  auto child = std::make_shared<detail::CancelState>();
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) {
    child->cancelled = true;
  } else {
    std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
    state_->children.push_back(child);
  }
  return CancelToken(std::move(child));
}

}  // namespace async
