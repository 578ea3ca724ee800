#pragma once
// Running time-driven code in tests without waiting on the wall clock.
//
//   TEST(Retry, GivesUpAfterThreeAttempts) {
//     auto outcome = async::testing::run_paused(fetch_with_retries(fake));  // 30 s retries, run at once
//     EXPECT_EQ(outcome.error().to_string(), "gave up");
//   }
//
// run_paused pauses the global clock and runs the task on a fresh single-threaded runtime driven by the
// test's thread. Whenever no handler is ready and no blocking job is in flight, the clock jumps to the next
// pending timer, so sleeps, timeouts and retry delays pass in microseconds while keeping their order.
// Inside, `co_await async::sleep(d)` is how a test lets time pass (other tasks run first and their timers
// fire on the way); Clock::global().advance(d) moves time without waiting. Tasks still running when the
// task ends are cancelled. Real sockets are not waited for before the clock jumps: a test that waits on
// one and on a timer at once should not rely on auto-advance.
//
// PausedClock pauses the clock for a scope (resuming it at the end) for tests that drive a threaded
// Runtime and call Clock::global().advance themselves.
#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace async::testing {

class PausedClock {
 public:
  PausedClock() { Clock::global().pause(); }
  ~PausedClock() { Clock::global().resume(); }
  PausedClock(const PausedClock&) = delete;
  PausedClock& operator=(const PausedClock&) = delete;
};

template <class T>
T run_paused(Task<T> task) {
  PausedClock paused;
  Runtime runtime{Runtime::DrivenByCaller{}};
  return runtime.block_on(std::move(task));
}

}  // namespace async::testing
