#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

TEST(Select, BiasedPrefersTheFirstReadyBranchAndTheOtherKeepsItsValue) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx1, rx1] = async::mpsc_unbounded<int>();
    auto [tx2, rx2] = async::mpsc_unbounded<int>();
    co_await tx1.send(1);
    co_await tx2.send(2);
    auto first = co_await async::select(rx1.recv(), rx2.recv());
    EXPECT_EQ(first.index(), 0u);
    EXPECT_EQ(std::get<0>(first), 1);
    EXPECT_EQ(rx2.try_recv(), 2);
  }());
}

TEST(Select, FairPicksEveryReadyBranchSometimesAndLosesNothing) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx1, rx1] = async::mpsc_unbounded<int>();
    auto [tx2, rx2] = async::mpsc_unbounded<int>();
    auto [tx3, rx3] = async::mpsc_unbounded<int>();
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
      co_await tx1.send(i);
      co_await tx2.send(i);
      co_await tx3.send(i);
    }
    std::array<int, 3> wins{};
    for (int i = 0; i < kRounds; ++i) {
      auto got = co_await async::select_fair(rx1.recv(), rx2.recv(), rx3.recv());
      ++wins[got.index()];
    }
    for (int branch = 0; branch < 3; ++branch) EXPECT_GT(wins[branch], 0) << "branch " << branch;
    int left = 0;
    while (rx1.try_recv()) ++left;
    while (rx2.try_recv()) ++left;
    while (rx3.try_recv()) ++left;
    EXPECT_EQ(left, 2 * kRounds);
  }());
}

TEST(Select, ALoserWokenAtTheSameTimeTakesNothing) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx1, rx1] = async::mpsc_unbounded<int>();
    auto [tx2, rx2] = async::mpsc_unbounded<int>();
    auto selecting = async::spawn([](async::MpscReceiver<int>& rx1, async::MpscReceiver<int>& rx2) -> Task<std::size_t> {
      auto got = co_await async::select(rx1.recv(), rx2.recv());
      co_return got.index();
    }(rx1, rx2));
    co_await async::sleep(1s);  // both branches wait
    co_await tx1.send(1);       // both wake before either runs
    co_await tx2.send(2);
    EXPECT_EQ(co_await selecting.join(), 0u);
    EXPECT_EQ(rx2.try_recv(), 2);
  }());
}

Task<std::string> fail_after(async::Duration d) {
  co_await async::sleep(d);
  throw std::runtime_error("broken");
}

Task<std::string> answer_after(async::Duration d, std::string text) {
  co_await async::sleep(d);
  co_return text;
}

TEST(Select, TheFirstToFinishWinsEvenWhenItThrows) {
  async::testing::run_paused([]() -> Task<void> {
    auto third = co_await async::select(async::sleep(3s), answer_after(2s, "two"), answer_after(1s, "one"));
    EXPECT_EQ(third.index(), 2u);
    EXPECT_EQ(std::get<2>(third), "one");
    EXPECT_THROW(co_await async::select(fail_after(1s), answer_after(2s, "late")), std::runtime_error);
  }());
}

struct Unwound {
  explicit Unwound(std::shared_ptr<int> c) : count(std::move(c)) {}
  Unwound(Unwound&& other) noexcept : count(std::move(other.count)) {}
  ~Unwound() {
    if (count) ++*count;
  }
  std::shared_ptr<int> count;
};

Task<void> wait_forever(Unwound) { co_await async::sleep(24h); }

TEST(Select, CancellingTheCallerUnwindsEveryBranchFirst) {
  async::testing::run_paused([]() -> Task<void> {
    auto unwound = std::make_shared<int>(0);
    auto selecting = async::spawn(async::select(wait_forever(Unwound{unwound}), wait_forever(Unwound{unwound})));
    co_await async::sleep(1s);
    selecting.cancel();
    auto joined = co_await selecting.join();
    EXPECT_EQ(joined ? "ok" : joined.error().to_string(), "task was cancelled");
    EXPECT_EQ(*unwound, 2);
  }());
}

}  // namespace
