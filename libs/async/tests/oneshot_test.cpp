#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

TEST(Oneshot, AWaitingReceiverGetsTheValue) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<std::string>();
    auto replier = async::spawn([](async::OneshotSender<std::string> tx) -> Task<void> {
      co_await async::sleep(5s);
      EXPECT_TRUE(std::move(tx).send("pong"));
    }(std::move(tx)));
    EXPECT_EQ(co_await rx.recv(), "pong");
    EXPECT_EQ((co_await rx.recv()).error().to_string(), "channel closed");  // one value only
  }());
}

TEST(Oneshot, ASenderDroppedUnsentIsAnError) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<int>();
    auto dropper = async::spawn([](async::OneshotSender<int>) -> Task<void> {
      co_await async::sleep(1s);
    }(std::move(tx)));
    auto got = co_await rx.recv();
    EXPECT_EQ(got ? "value" : got.error().to_string(), "channel closed");
  }());
}

TEST(Oneshot, SendingToADroppedReceiverGivesTheValueBack) {
  auto [tx, rx] = async::oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto sent = std::move(tx).send("late");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().value, "late");
}

TEST(Oneshot, ACancelledRecvLeavesTheValueForTheNextOne) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<int>();
    EXPECT_FALSE(co_await async::timeout(1s, rx.recv()));
    EXPECT_TRUE(std::move(tx).send(5));
    EXPECT_EQ(co_await rx.recv(), 5);
  }());
}

// What recv_until gave, and when, for a sender that acts at `act_at` (or never) and a deadline.
TEST(OneshotRecvUntil, GivesTheValueTheErrorOrNothingAtTheDeadlineAndLeavesNoTimer) {
  enum class Act { send, drop, nothing };
  struct Case {
    const char* name;
    Act act;
    std::chrono::seconds act_at;
    std::chrono::seconds deadline;  // from the start; 0: already come
    std::string expected;           // "7", "channel closed" or "elapsed"
    std::chrono::seconds ended_at;
  };
  const Case cases[] = {
      {"a value before the deadline", Act::send, 1s, 5s, "7", 1s},
      {"the sender dropped before the deadline", Act::drop, 1s, 5s, "channel closed", 1s},
      {"nothing by the deadline", Act::nothing, 0s, 5s, "elapsed", 5s},
      {"a value after the deadline stays for the next recv", Act::send, 6s, 5s, "elapsed", 5s},
      {"a value waiting beats a deadline already come", Act::send, 0s, 0s, "7", 0s},
      {"a deadline already come and nothing waiting", Act::nothing, 0s, 0s, "elapsed", 0s},
  };
  for (const auto& c : cases) {
    async::testing::run_paused([](const Case& c) -> Task<void> {
      const auto start = async::Clock::global().now();
      auto [tx, rx] = async::oneshot<int>();
      std::optional<async::OneshotSender<int>> sender(std::move(tx));
      if (c.act == Act::send && c.act_at == 0s) (void)std::move(*sender).send(7);
      auto actor = async::spawn([](const Case& c, std::optional<async::OneshotSender<int>>& sender) -> Task<void> {
        if (c.act == Act::nothing || c.act_at == 0s) co_return;
        co_await async::sleep(c.act_at);
        if (c.act == Act::send) (void)std::move(*sender).send(7);
        sender.reset();
      }(c, sender));
      auto got = co_await rx.recv_until(start + c.deadline);
      const std::string outcome = !got ? "elapsed" : *got ? std::to_string(**got) : got->error().to_string();
      EXPECT_EQ(outcome, c.expected) << c.name;
      EXPECT_EQ(async::Clock::global().now() - start, c.ended_at) << c.name;
      (void)co_await actor.join();
      if (c.act == Act::send && c.act_at > c.deadline) { EXPECT_EQ(co_await rx.recv(), 7) << c.name; }
      EXPECT_FALSE(async::Clock::global().advance_to_next_timer()) << c.name << ": a timer was left behind";
    }(c));
  }
}

TEST(OneshotRecvUntil, AWaitThatLosesASelectTakesNothingAndDisarmsItsDeadline) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<int>();
    auto lost = co_await async::select(async::sleep(1s), rx.recv_until(async::Clock::global().now() + 1h));
    EXPECT_EQ(lost.index(), 0u);
    EXPECT_FALSE(async::Clock::global().advance_to_next_timer());
    EXPECT_TRUE(std::move(tx).send(5));
    EXPECT_EQ(co_await rx.recv(), 5);
  }());
}

// A sender on another thread racing the deadline on the running clock: every wait ends (the value or the
// deadline, never neither), and a value that lost the race is still there.
TEST(OneshotRecvUntil, ASenderRacingTheDeadlineFromAnotherThreadLosesNoWakeUp) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  int values = 0, elapsed = 0;
  for (int i = 0; i < 2000; ++i) {
    auto [tx, rx] = async::oneshot<int>();
    std::thread sender([tx = std::move(tx), i]() mutable {
      if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(i % 100));
      (void)std::move(tx).send(i);
    });
    auto got = runtime.block_on([](async::OneshotReceiver<int>& rx) -> Task<std::optional<std::expected<int, async::RecvError>>> {
      co_return co_await rx.recv_until(async::Clock::global().now() + std::chrono::microseconds(50));
    }(rx));
    sender.join();
    if (got) {
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, i);
      ++values;
    } else {
      ++elapsed;
      auto late = runtime.block_on(rx.recv());
      ASSERT_TRUE(late);
      EXPECT_EQ(*late, i);
    }
  }
  EXPECT_EQ(values + elapsed, 2000);
}

}  // namespace
