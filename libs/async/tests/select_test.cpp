#include <array>
#include <exception>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "async/cancel.hpp"
#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/notify.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "async/detail/wait.hpp"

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

// Records whether it went during an unwind (an exception in flight) or with its coroutine's frame.
struct GoneProbe {
  struct Seen {
    int gone = 0;
    int during_exception = 0;
  };
  explicit GoneProbe(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
  GoneProbe(GoneProbe&& other) noexcept : seen(std::move(other.seen)) {}
  ~GoneProbe() {
    if (!seen) return;
    ++seen->gone;
    if (std::uncaught_exceptions() > 0) ++seen->during_exception;
  }
  std::shared_ptr<Seen> seen;
};

TEST(Select, LosersWaitingInTheseWaitsGoWithoutAnException) {
  async::testing::run_paused([]() -> Task<void> {
    auto seen = std::make_shared<GoneProbe::Seen>();
    auto [tx, rx] = async::mpsc_unbounded<int>();
    auto [nested_tx, nested_rx] = async::mpsc_unbounded<int>();
    async::Notify notify;
    async::CancelToken token;
    auto sleeping = [](GoneProbe) -> Task<void> { co_await async::sleep(24h); };
    auto receiving = [](GoneProbe, async::MpscReceiver<int>& rx) -> Task<void> { (void)co_await rx.recv(); };
    auto notified = [](GoneProbe, async::Notify& n) -> Task<void> { co_await n.notified(); };
    auto cancelled = [](GoneProbe, async::CancelToken& t) -> Task<void> { co_await t.cancelled(); };
    // A loser that is itself waiting on a select, one of whose branches is a timeout's.
    auto nested = [sleeping](async::MpscReceiver<int>& rx, std::shared_ptr<GoneProbe::Seen> seen) -> Task<void> {
      auto bounded = async::timeout(72h, rx.recv());
      auto inner = sleeping(GoneProbe(std::move(seen)));
      (void)co_await async::select(std::move(bounded), std::move(inner));
    };
    for (int round = 0; round < 3; ++round) {
      auto winner = answer_after(1s, "won");
      auto losers = std::make_tuple(sleeping(GoneProbe(seen)), receiving(GoneProbe(seen), rx),
                                    notified(GoneProbe(seen), notify), cancelled(GoneProbe(seen), token),
                                    nested(nested_rx, seen));
      auto first = co_await async::select(std::move(winner), std::move(std::get<0>(losers)),
                                          std::move(std::get<1>(losers)), std::move(std::get<2>(losers)),
                                          std::move(std::get<3>(losers)), std::move(std::get<4>(losers)));
      EXPECT_EQ(first.index(), 0u);
      EXPECT_EQ(seen->gone, 5 * (round + 1)) << "every loser has gone when select returns";
    }
    // A loser woken together with the winner, before either ran.
    auto [first_tx, first_rx] = async::mpsc_unbounded<int>();
    auto [second_tx, second_rx] = async::mpsc_unbounded<int>();
    auto racing = [receiving](async::MpscReceiver<int>& first, async::MpscReceiver<int>& second,
                              std::shared_ptr<GoneProbe::Seen> seen) -> Task<std::size_t> {
      auto loser = receiving(GoneProbe(std::move(seen)), second);
      auto got = co_await async::select(first.recv(), std::move(loser));
      co_return got.index();
    };
    auto raced = async::spawn(racing(first_rx, second_rx, seen));
    co_await async::sleep(1s);
    co_await first_tx.send(1);
    co_await second_tx.send(2);
    EXPECT_EQ(co_await raced.join(), 0u);
    EXPECT_EQ(second_rx.try_recv(), 2);
    EXPECT_EQ(seen->gone, 16);

    EXPECT_EQ(seen->during_exception, 0);
    // Nothing was taken or left behind: the values, the permit and the clock are there for the next waits.
    co_await tx.send(7);
    co_await nested_tx.send(8);
    EXPECT_EQ(rx.try_recv(), 7);
    EXPECT_EQ(nested_rx.try_recv(), 8);
    notify.notify_one();
    co_await notify.notified();
    auto later = co_await async::timeout(1s, async::sleep(2s));
    EXPECT_FALSE(later.has_value());
  }());
}

// A wait that is over as it begins, as a channel's receive is when a value comes in between its look at the
// queue and its wait: its continuation is queued with no cancellation handler installed, so the select's
// cancellation reaches no wait. It then goes on as the library's waits do.
Task<void> wait_over_at_once(GoneProbe) {
  namespace detail = async::detail;
  struct Owner final : detail::Waitable {};
  auto owner = std::make_shared<Owner>();
  auto node = std::make_shared<detail::WaitNode>();
  co_await detail::async_wait(owner, node, [](detail::Wakeups&) { return false; });
  if (detail::cancelled_after_wake(co_await boost::asio::this_coro::cancellation_state, *node)) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await detail::let_go();
  }
  ADD_FAILURE() << "the loser went on";
}

// The winner finishes (its turn was queued first) before the loser's continuation runs.
TEST(Select, ALoserWhoseWaitWasOverBeforeItLostGoesWithoutAnException) {
  async::testing::run_paused([]() -> Task<void> {
    auto seen = std::make_shared<GoneProbe::Seen>();
    auto first = co_await async::select(async::yield_now(), wait_over_at_once(GoneProbe(seen)));
    EXPECT_EQ(first.index(), 0u);
    // Inside a select that lost in turn: its branches are cancelled after it lost, by then the wait is over.
    auto nested = async::select(wait_over_at_once(GoneProbe(seen)), async::sleep(24h));
    auto outer = co_await async::select(async::yield_now(), std::move(nested));
    EXPECT_EQ(outer.index(), 0u);
    EXPECT_EQ(seen->gone, 2);
    EXPECT_EQ(seen->during_exception, 0);
  }());
}

}  // namespace
