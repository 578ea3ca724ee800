#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/panic.hpp"

namespace {

using namespace std::chrono_literals;
using async::Clock;
using async::Task;

// A call that fails `failures` times, retried every 30 s.
Task<int> fetch_with_retries(int failures) {
  int attempts = 0;
  for (;;) {
    ++attempts;
    if (attempts > failures) co_return attempts;
    co_await async::sleep(30s);
  }
}

TEST(PausedClock, LongRetriesRunWithoutWaiting) {
  async::testing::run_paused([]() -> Task<void> {
    const auto start = Clock::global().now();
    EXPECT_EQ(co_await fetch_with_retries(4), 5);
    EXPECT_EQ(Clock::global().now() - start, 120s);
  }());
  EXPECT_FALSE(Clock::global().is_paused());
}

Task<void> record_after(async::Duration d, int id, std::shared_ptr<std::vector<int>> fired) {
  co_await async::sleep(d);
  fired->push_back(id);
}

TEST(PausedClock, AdvanceFiresDueTimersInDeadlineOrder) {
  async::testing::run_paused([]() -> Task<void> {
    auto fired = std::make_shared<std::vector<int>>();
    auto late = async::spawn(record_after(30s, 30, fired));
    auto early = async::spawn(record_after(10s, 10, fired));
    auto middle = async::spawn(record_after(20s, 20, fired));
    co_await async::sleep(1ns);  // every task is now asleep
    Clock::global().advance(25s);
    co_await async::sleep(1ns);
    EXPECT_EQ(*fired, (std::vector<int>{10, 20}));
    co_await async::sleep(5s);
    EXPECT_EQ(*fired, (std::vector<int>{10, 20, 30}));
  }());
}

TEST(PausedClock, AdvanceWakesTasksOfAThreadedRuntime) {
  async::testing::PausedClock paused;
  async::Runtime runtime({.threads = 2});
  auto fired = std::make_shared<std::vector<int>>();
  auto handle = async::spawn(runtime.executor(), record_after(1h, 1, fired));
  // The task may not have reached its sleep yet: advance until it has woken.
  while (!handle.is_finished()) Clock::global().advance(1h);
  EXPECT_EQ(*fired, std::vector<int>{1});
}

TEST(PausedClock, TimeStandsStillUntilAdvancedAndGoesOnAfterResume) {
  auto& clock = Clock::global();
  {
    async::testing::PausedClock paused;
    const auto frozen = clock.now();
    EXPECT_EQ(clock.now(), frozen);
    clock.advance(90s);
    EXPECT_EQ(clock.now(), frozen + 90s);
  }
  const auto resumed = clock.now();
  EXPECT_GE(clock.now(), resumed);
  EXPECT_THROW(clock.advance(1s), base::Panic);
}

TEST(PausedClock, ACancelledSleepLeavesNoTimerBehind) {
  async::testing::run_paused([]() -> Task<void> {
    auto sleeper = async::spawn(async::sleep(1h));
    co_await async::sleep(1s);
    sleeper.cancel();
    co_await sleeper.join();
    EXPECT_FALSE(Clock::global().advance_to_next_timer());
  }());
}

struct Unwound {
  explicit Unwound(std::shared_ptr<bool> f) : flag(std::move(f)) {}
  Unwound(Unwound&& other) noexcept : flag(std::move(other.flag)) {}
  ~Unwound() {
    if (flag) *flag = true;
  }
  std::shared_ptr<bool> flag;
};

Task<int> answer_after(async::Duration d, Unwound) {
  co_await async::sleep(d);
  co_return 42;
}

Task<int> fail_after(async::Duration d) {
  co_await async::sleep(d);
  throw std::runtime_error("refused");
}

TEST(Timeout, GivesTheValueOrElapsedAndCancelsTheTask) {
  async::testing::run_paused([]() -> Task<void> {
    auto unwound = std::make_shared<bool>(false);
    auto in_time = co_await async::timeout(10s, answer_after(5s, Unwound{unwound}));
    EXPECT_EQ(in_time, 42);

    *unwound = false;
    const auto start = Clock::global().now();
    auto too_late = co_await async::timeout(10s, answer_after(30s, Unwound{unwound}));
    EXPECT_FALSE(too_late.has_value());
    EXPECT_EQ(too_late.error().to_string(), "deadline has elapsed");
    EXPECT_TRUE(*unwound);
    EXPECT_EQ(Clock::global().now() - start, 10s);

    EXPECT_THROW(co_await async::timeout(10s, fail_after(1s)), std::runtime_error);
    EXPECT_FALSE(Clock::global().advance_to_next_timer());  // the losing sleeps are gone
  }());
}

// The running clock's driver sleeps until the earliest timer. A timer set earlier than the one it sleeps
// for moves its alarm forward; taking the earliest timer off moves it back to the next one, which still
// fires on time.
TEST(RunningClock, FiresTimersSetWhileTheDriverSleepsForOthers) {
  async::Runtime runtime({.threads = 2});
  std::promise<void> done;
  auto body = [](std::promise<void>& done) -> Task<void> {
    auto far = async::spawn(async::sleep(1h));
    co_await async::sleep(5ms);  // the driver now sleeps for the hour
    co_await async::sleep(10ms);
    auto short_lived = async::spawn(async::sleep(30ms));
    co_await async::sleep(1ms);
    short_lived.cancel();  // the driver still sleeps for its 30 ms
    (void)co_await short_lived.join();
    co_await async::sleep(60ms);
    far.cancel();
    (void)co_await far.join();
    co_await async::sleep(20ms);  // nothing else is set: the driver sleeps for this one alone
    done.set_value();
  };
  auto handle = async::spawn(runtime.executor(), body(done));
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

// Taking off an earliest timer well ahead leaves the driver's alarm at its deadline; a timer set meanwhile
// later than that alarm, with nothing else set, fires when the driver, woken early, has set the alarm to it.
TEST(RunningClock, FiresATimerSetBehindTheAlarmOfOneTakenOff) {
  async::Runtime runtime({.threads = 2});
  std::promise<async::Duration> slept;
  auto body = [](std::promise<async::Duration>& slept) -> Task<void> {
    auto bound = async::spawn(async::sleep(600ms));
    co_await async::sleep(1ms);
    bound.cancel();  // the alarm stays at its 600 ms
    (void)co_await bound.join();
    const auto start = Clock::global().now();
    co_await async::sleep(900ms);
    slept.set_value(Clock::global().now() - start);
  };
  auto handle = async::spawn(runtime.executor(), body(slept));
  auto future = slept.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_GE(future.get(), 900ms);
}

}  // namespace
