#include "outside_work.hpp"

#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>

#include "async/clock.hpp"
#include "async/runtime.hpp"

namespace db_core::detail {

struct OutsideWork::State {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
};

OutsideWork OutsideWork::begin() {
  OutsideWork work;
  auto* runtime = async::Runtime::current();
  if (runtime == nullptr || !async::Clock::global().is_paused()) return work;
  work.state_ = std::make_shared<State>();
  runtime->post_blocking([state = work.state_, executor = runtime->executor()] {
    {
      std::unique_lock lock(state->mutex);
      state->done_changed.wait(lock, [&] { return state->done; });
    }
    // Wakes a runtime that waits for outside events, so it looks at the clock again.
    boost::asio::post(executor, [] {});
  });
  return work;
}

void OutsideWork::end() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
  }
  state_->done_changed.notify_all();
  state_.reset();
}

}  // namespace db_core::detail
