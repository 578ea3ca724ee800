// The per-window tables, and the ready waiters' races on the paused clock.
#include "windows-plugin/states.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>
#include <async/testing.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace windows_plugin {
namespace {

using namespace std::chrono_literals;

// How a wait of at most 2 s ended, and how much paused time it took.
struct WaitOutcome {
  bool signalled = false;
  bool timed_out = false;
  async::Duration took{};
};

async::Task<WaitOutcome> wait_ready(WindowReadyWaiters::Registration registration) {
  const auto start = async::Clock::global().now();
  auto recv = registration.ready.recv();
  auto got = co_await async::timeout(2s, std::move(recv));
  WaitOutcome outcome;
  outcome.timed_out = !got.has_value();
  outcome.signalled = got.has_value() && got->has_value();
  outcome.took = async::Clock::global().now() - start;
  co_return outcome;
}

TEST(ReadyWaitersTest, ASignalSentBeforeTheWaitEndsItAtOnce) {
  WindowReadyWaiters waiters;
  auto registration = waiters.register_waiter("note-1");
  waiters.notify("note-1");
  auto outcome = async::testing::run_paused(wait_ready(std::move(registration)));
  EXPECT_TRUE(outcome.signalled);
  EXPECT_EQ(outcome.took, async::Duration::zero());
  waiters.notify("note-1");  // a second notification finds nothing
}

TEST(ReadyWaitersTest, WithoutASignalTheWaitEndsAfterTwoSeconds) {
  WindowReadyWaiters waiters;
  auto outcome = async::testing::run_paused(wait_ready(waiters.register_waiter("main")));
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.took, async::Duration(2s));
}

TEST(ReadyWaitersTest, ForgettingTheWindowOrANewerRegistrationEndsTheWaitAtOnce) {
  WindowReadyWaiters waiters;
  auto outcome = async::testing::run_paused([&]() -> async::Task<WaitOutcome> {
    auto waiting = async::spawn(wait_ready(waiters.register_waiter("note-1")));
    co_await async::sleep(10ms);
    waiters.forget("note-1");  // the window was destroyed
    auto joined = co_await waiting.join();
    co_return *joined;
  }());
  EXPECT_FALSE(outcome.signalled);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.took, async::Duration(10ms));

  auto replaced = async::testing::run_paused([&]() -> async::Task<WaitOutcome> {
    auto first = waiters.register_waiter("note-2");
    auto waiting = async::spawn(wait_ready(std::move(first)));
    co_await async::sleep(5ms);
    auto second = waiters.register_waiter("note-2");
    auto joined = co_await waiting.join();
    co_return *joined;
  }());
  EXPECT_FALSE(replaced.timed_out);
  EXPECT_EQ(replaced.took, async::Duration(5ms));
}

TEST(ReadyWaitersTest, AnOutdatedCancelLeavesTheNewerWaiter) {
  WindowReadyWaiters waiters;
  auto first = waiters.register_waiter("main");
  auto second = waiters.register_waiter("main");
  EXPECT_NE(first.id, second.id);
  waiters.cancel("main", first.id);
  waiters.notify("main");
  auto outcome = async::testing::run_paused(wait_ready(std::move(second)));
  EXPECT_TRUE(outcome.signalled);
  // The current id removes it; a signal then reaches nobody.
  auto third = waiters.register_waiter("main");
  waiters.cancel("main", third.id);
  waiters.notify("main");
  EXPECT_FALSE(async::testing::run_paused(wait_ready(std::move(third))).signalled);
}

TEST(HealthChecksTest, OnlyTheSameWindowWithTheSameIdCompletesACheck) {
  WebviewHealthChecks checks;
  EXPECT_FALSE(checks.ack("main", "any"));
  auto [done, completed] = async::oneshot<bool>();
  checks.add_pending("main", PendingHealthCheck{"id-1", std::move(done)});
  EXPECT_FALSE(checks.ack("main", "id-2"));
  EXPECT_FALSE(checks.ack("note-1", "id-1"));
  EXPECT_TRUE(checks.ack("main", "id-1"));
  EXPECT_FALSE(checks.ack("main", "id-1"));
  EXPECT_TRUE(async::testing::run_paused(completed.recv()).has_value());

  // Forgetting a window ends its check unanswered and its readiness wait.
  auto [dropped, ended] = async::oneshot<bool>();
  checks.add_pending("note-1", PendingHealthCheck{"x", std::move(dropped)});
  checks.await_ready("note-1");
  checks.forget("note-1");
  EXPECT_FALSE(checks.awaiting("note-1"));
  EXPECT_FALSE(async::testing::run_paused(ended.recv()).has_value());
}

TEST(FramesTest, PendingFramesMatchWithinOnePixelAndExpansionsUnwindInOrder) {
  PendingFrames pending;
  pending.put("main", WindowFrame{1, 2, 360, 240});
  pending.put("main", WindowFrame{5, 6, 360, 240});  // the later frame replaces the earlier
  EXPECT_EQ(pending.take_if_size_matches("main", 361, 240), std::nullopt);
  EXPECT_EQ(pending.take_if_size_matches("main", 360.9, 239.1), (WindowFrame{5, 6, 360, 240}));
  EXPECT_FALSE(pending.contains("main"));

  WindowExpansions expansions;
  expansions.push("main", {800, 1000, false});
  expansions.push("main", {1000, 1300, true});
  EXPECT_EQ(expansions.pop("main"), (WindowExpansion{1000, 1300, true}));
  EXPECT_EQ(expansions.pop("main"), (WindowExpansion{800, 1000, false}));
  EXPECT_EQ(expansions.pop("main"), std::nullopt);
  EXPECT_FALSE(expansions.contains("main"));
}

}  // namespace
}  // namespace windows_plugin
