#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

template <class T>
Task<std::vector<T>> drain(async::MpscReceiver<T>& rx) {
  std::vector<T> got;
  while (auto value = co_await rx.recv()) got.push_back(*value);
  co_return got;
}

TEST(Mpsc, ValuesArriveInOrderAndTheEndFollowsTheLastSender) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::mpsc_unbounded<int>();
    auto second = tx;
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await second.send(2));
    { auto gone = std::move(tx); }
    auto late = async::spawn([](async::MpscSender<int> tx) -> Task<void> {
      co_await async::sleep(1s);
      co_await tx.send(3);
    }(std::move(second)));
    const auto got = co_await drain(rx);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  }());
}

Task<void> produce(async::MpscSender<int> tx, int count, std::shared_ptr<int> sent) {
  for (int i = 0; i < count; ++i) {
    co_await tx.send(i);
    ++*sent;
  }
}

// The queue is a ring that grows when full: growing while its first value sits mid-ring, and wrapping
// round, must keep the order; values still queued when the receiver goes are destroyed with it.
TEST(Mpsc, OrderHoldsAcrossTheQueueGrowingAndWrappingRound) {
  auto [tx, rx] = async::mpsc_unbounded<std::string>();
  std::vector<std::string> sent, got;
  int next = 0;
  const auto send = [&](int n) {
    for (int i = 0; i < n; ++i) {
      sent.push_back(std::to_string(next++));
      ASSERT_TRUE(tx.try_send(sent.back()));
    }
  };
  const auto take = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto value = rx.try_recv();
      ASSERT_TRUE(value);
      got.push_back(std::move(*value));
    }
  };
  send(5), take(3), send(10), take(4), send(30), take(20), send(3), take(21);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(got, sent);

  auto held = std::make_shared<int>(0);
  auto [tx2, rx2] = async::mpsc_unbounded<std::shared_ptr<int>>();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(tx2.try_send(held));
  EXPECT_EQ(held.use_count(), 21);
  { auto gone = std::move(rx2); }
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Mpsc, BoundedSendWaitsForRoom) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::mpsc_bounded<int>(2);
    auto sent = std::make_shared<int>(0);
    auto producer = async::spawn(produce(std::move(tx), 5, sent));
    co_await async::sleep(1s);
    EXPECT_EQ(*sent, 2);
    EXPECT_EQ(co_await rx.recv(), 0);
    co_await async::sleep(1s);
    EXPECT_EQ(*sent, 3);
    const auto rest = co_await drain(rx);
    EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(*sent, 5);
  }());
}

TEST(Mpsc, TrySendReportsFullAndClosed) {
  auto [tx, rx] = async::mpsc_bounded<std::string>(1);
  EXPECT_TRUE(tx.try_send("a"));
  auto full = tx.try_send("b");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "no available capacity");
  EXPECT_EQ(full.error().value, "b");

  rx.close();
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send("c");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "channel closed");
  EXPECT_EQ(closed.error().value, "c");
  EXPECT_EQ(rx.try_recv(), "a");  // what was queued before close is still there
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Mpsc, DroppingTheReceiverGivesBlockedSendersTheirValuesBack) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::mpsc_bounded<std::string>(1);
    auto receiver = std::make_optional(std::move(rx));
    co_await tx.send("queued");
    auto blocked = async::spawn([](async::MpscSender<std::string> tx) -> Task<std::string> {
      auto sent = co_await tx.send("blocked");
      co_return sent ? "sent" : sent.error().value;
    }(tx));
    co_await async::sleep(1s);
    receiver.reset();
    EXPECT_EQ(co_await blocked.join(), "blocked");
    auto after = co_await tx.send("after");
    EXPECT_EQ(after ? "sent" : after.error().value, "after");
  }());
}

TEST(Mpsc, ACancelledRecvTakesNothing) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::mpsc_unbounded<int>();
    EXPECT_FALSE(co_await async::timeout(1s, rx.recv()));
    co_await tx.send(7);
    EXPECT_EQ(co_await rx.recv(), 7);
  }());
}

TEST(Mpsc, ManyProducersOnManyThreadsLoseNothingAndKeepEachOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  async::Runtime runtime({.threads = 4});
  auto last_seen = runtime.block_on([]() -> Task<std::vector<int>> {
    auto [tx, rx] = async::mpsc_bounded<std::pair<int, int>>(16);
    std::vector<async::JoinHandle<void>> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.push_back(async::spawn([](async::MpscSender<std::pair<int, int>> tx, int p) -> Task<void> {
        for (int i = 0; i < kEach; ++i) co_await tx.send({p, i});
      }(tx, p)));
    }
    { auto gone = std::move(tx); }
    std::vector<int> last(kProducers, -1);
    while (auto message = co_await rx.recv()) {
      auto [p, i] = *message;
      EXPECT_EQ(i, last[p] + 1);
      last[p] = i;
    }
    co_return last;
  }());
  EXPECT_EQ(last_seen, std::vector<int>(kProducers, kEach - 1));
}

}  // namespace
