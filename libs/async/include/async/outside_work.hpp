#pragma once
// Work that runs on a thread outside the runtime and posts back to it when done (a database command on
// its connection's thread). Begin it on a runtime thread before handing it over; end it after the post.
// While one is held:
// - Runtime::shutdown waits for it before destroying the runtime (it cannot cancel it, and the post
//   must find the runtime alive);
// - a caller-driven test runtime (testing::run_paused) waits for it instead of moving a paused clock.
// Ending it wakes a caller-driven runtime so that it looks again.
//
// await_outside bundles it with the waiting task's continuation:
//
//   auto start = [&](async::OutsideCompletion done) {
//     worker->push([done = std::move(done)]() mutable { run_command(); done.complete(); });
//   };
//   co_await async::await_outside(std::move(start));
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/core.hpp"
#include "async/detail/outside_gate.hpp"
#include "async/detail/wait.hpp"

namespace async {

class OutsideWork {
 public:
  OutsideWork() = default;
  // Held on the runtime of `executor`; empty when that runtime is shutting down.
  static OutsideWork begin(const Executor& executor);

  OutsideWork(OutsideWork&& other) noexcept : gate_(std::move(other.gate_)) {}
  OutsideWork& operator=(OutsideWork&& other) noexcept {
    if (this != &other) {
      end();
      gate_ = std::move(other.gate_);
    }
    return *this;
  }
  ~OutsideWork() { end(); }

  void end();

 private:
  std::shared_ptr<detail::OutsideGate> gate_;
};

// The continuation of a task waiting in await_outside, with the outside work it waits for. Complete it
// once, from any thread; dropping it uncompleted leaves the task waiting for good.
class OutsideCompletion {
 public:
  OutsideCompletion(detail::Resumer resumer, OutsideWork work)
      : resumer_(std::move(resumer)), work_(std::move(work)) {}
  OutsideCompletion(OutsideCompletion&&) noexcept = default;
  OutsideCompletion& operator=(OutsideCompletion&&) noexcept = default;

  // Posts the continuation, then ends the outside work.
  void complete() {
    if (resumer_) resumer_.resume({});
    work_.end();
  }

 private:
  detail::Resumer resumer_;
  OutsideWork work_;
};

// Calls `start(OutsideCompletion)` at once and waits until the completion is completed. The wait cannot
// be cancelled (the outside thread may use the caller's locals); a cancelled caller stops at its next await.
template <class Start>
Task<void> await_outside(Start start) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&](auto handler) {
        auto work = OutsideWork::begin(boost::asio::get_associated_executor(handler));
        start(OutsideCompletion(detail::Resumer(std::move(handler)), std::move(work)));
      },
      boost::asio::use_awaitable);
}

}  // namespace async
