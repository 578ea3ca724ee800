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
#include <atomic>
#include <chrono>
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

namespace detail {

// The continuation of a task waiting in await_outside and the outside work it waits for, resumed once:
// by the thread that completes the work, or by the waiter when it saw the work finish while it looked.
struct OutsideHandOff {
  enum State : int { running, done, waiter_left };
  explicit OutsideHandOff(State initial) : state(initial) {}

  // Queues the continuation, then ends the outside work.
  void resume_and_end() {
    resumer.resume({});
    work.end();
  }

  std::atomic<int> state;
  Resumer resumer;
  OutsideWork work;
};

// Looks for up to `look_for` for the work to finish; true when it has (the caller resumes), false when
// the completing thread now resumes.
bool finished_while_looking(OutsideHandOff& hand_off, std::chrono::microseconds look_for);

}  // namespace detail

// The continuation of a task waiting in await_outside, with the outside work it waits for. Complete it
// once, from any thread; dropping it uncompleted leaves the task waiting for good.
class OutsideCompletion {
 public:
  explicit OutsideCompletion(std::shared_ptr<detail::OutsideHandOff> hand_off) : hand_off_(std::move(hand_off)) {}
  OutsideCompletion(OutsideCompletion&&) noexcept = default;
  OutsideCompletion& operator=(OutsideCompletion&&) noexcept = default;

  // Posts the continuation (unless the waiter is still looking and takes it itself), then ends the
  // outside work.
  void complete() {
    if (!hand_off_) return;
    const auto hand_off = std::move(hand_off_);
    if (hand_off->state.exchange(detail::OutsideHandOff::done, std::memory_order_acq_rel) ==
        detail::OutsideHandOff::waiter_left)
      hand_off->resume_and_end();
  }

 private:
  std::shared_ptr<detail::OutsideHandOff> hand_off_;
};

// Calls `start(OutsideCompletion)` at once and waits until the completion is completed. The wait cannot
// be cancelled (the outside thread may use the caller's locals); a cancelled caller stops at its next await.
// With `look_for`, the waiting runtime thread first looks that long for the work to finish before it
// lets go: work that is done by then continues on this thread, and no thread has to be woken for it.
template <class Start>
Task<void> await_outside(Start start, std::chrono::microseconds look_for = {}) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&](auto handler) {
        using HandOff = detail::OutsideHandOff;
        auto hand_off = std::make_shared<HandOff>(look_for.count() > 0 ? HandOff::running : HandOff::waiter_left);
        hand_off->work = OutsideWork::begin(boost::asio::get_associated_executor(handler));
        hand_off->resumer = detail::Resumer(std::move(handler));
        start(OutsideCompletion(hand_off));
        if (look_for.count() > 0 && detail::finished_while_looking(*hand_off, look_for)) hand_off->resume_and_end();
      },
      boost::asio::use_awaitable);
}

}  // namespace async
