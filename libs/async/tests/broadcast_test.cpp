#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::BroadcastRecvError;
using async::Task;

// "v<value>" or the error's text, so that one vector shows a receiver's whole story.
template <class T>
Task<std::vector<std::string>> receive(async::BroadcastReceiver<T>& rx, int count) {
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    auto got = co_await rx.recv();
    seen.push_back(got ? "v" + std::to_string(*got) : got.error().to_string());
  }
  co_return seen;
}

TEST(Broadcast, EveryReceiverSeesWhatWasSentAfterItSubscribed) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, early] = async::broadcast<int>(8);
    EXPECT_EQ(tx.send(1), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
    auto waiting = async::spawn([](async::BroadcastReceiver<int> rx) -> Task<std::vector<std::string>> {
      co_return co_await receive(rx, 1);
    }(tx.subscribe()));
    co_await async::sleep(1s);
    EXPECT_EQ(tx.send(2), 3u);
    const auto early_seen = co_await receive(early, 2);
    const auto late_seen = co_await receive(late, 1);
    const auto waiting_seen = co_await waiting.join();
    EXPECT_EQ(early_seen, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(late_seen, (std::vector<std::string>{"v2"}));
    EXPECT_EQ(waiting_seen, (std::vector<std::string>{"v2"}));
  }());
}

TEST(Broadcast, ASlowReceiverIsToldHowManyValuesItLost) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, slow] = async::broadcast<int>(2);
    auto fast = tx.subscribe();
    std::vector<std::string> fast_seen;
    for (int i = 1; i <= 5; ++i) {
      tx.send(i);
      const auto got = co_await receive(fast, 1);
      fast_seen.push_back(got[0]);
    }
    const auto slow_seen = co_await receive(slow, 3);
    EXPECT_EQ(fast_seen, (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5"}));
    EXPECT_EQ(slow_seen, (std::vector<std::string>{"channel lagged by 3", "v4", "v5"}));
  }());
}

TEST(Broadcast, ReceiversDrainThenSeeTheEndWhenSendersAreGone) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::broadcast<int>(4);
    auto waiter = async::spawn([](async::BroadcastReceiver<int> rx) -> Task<std::vector<std::string>> {
      co_return co_await receive(rx, 1);
    }(tx.subscribe()));
    tx.send(1);
    { auto gone = std::move(tx); }
    const auto seen = co_await receive(rx, 2);
    const auto waiter_seen = co_await waiter.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"v1", "channel closed"}));
    EXPECT_EQ(waiter_seen, (std::vector<std::string>{"v1"}));
  }());
}

TEST(Broadcast, SendingWithNoReceiverGivesTheValueBack) {
  auto [tx, rx] = async::broadcast<std::string>(1);
  { auto gone = std::move(rx); }
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "lost");
}

}  // namespace

namespace {

// What try_recv answers, one entry per call: "v<value>", the error's text, or "empty".
std::vector<std::string> try_all(async::BroadcastReceiver<int>& rx, int calls) {
  std::vector<std::string> seen;
  for (int i = 0; i < calls; ++i) {
    auto got = rx.try_recv();
    seen.push_back(!got ? "empty" : *got ? "v" + std::to_string(**got) : got->error().to_string());
  }
  return seen;
}

TEST(Broadcast, TryRecvTakesWhatIsQueuedWithoutWaitingAndReportsLagAndTheEnd) {
  auto [tx, rx] = async::broadcast<int>(2);
  EXPECT_EQ(try_all(rx, 1), (std::vector<std::string>{"empty"}));
  for (int i = 1; i <= 4; ++i) tx.send(i);
  EXPECT_EQ(try_all(rx, 4), (std::vector<std::string>{"channel lagged by 2", "v3", "v4", "empty"}));
  tx.send(5);
  { auto gone = std::move(tx); }
  EXPECT_EQ(try_all(rx, 2), (std::vector<std::string>{"v5", "channel closed"}));
}

}  // namespace
