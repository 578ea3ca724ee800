#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "async/watch.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

TEST(Watch, AReceiverWakesOnceForSeveralChangesAndSeesTheLatest) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::watch<std::string>("idle");
    auto watcher = async::spawn([](async::WatchReceiver<std::string> rx) -> Task<std::vector<std::string>> {
      std::vector<std::string> seen;
      while (co_await rx.changed()) seen.push_back(rx.borrow_and_update());
      co_return seen;
    }(rx));
    co_await async::sleep(1s);
    tx.send("starting");
    tx.send("recording");
    co_await async::sleep(1s);
    tx.send_modify([](std::string& status) { status += " (muted)"; });
    co_await async::sleep(1s);
    EXPECT_EQ(rx.borrow(), "recording (muted)");
    { auto gone = std::move(tx); }
    const auto seen = co_await watcher.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"recording", "recording (muted)"}));
  }());
}

TEST(Watch, TheEndComesAfterTheLastUnseenChange) {
  async::testing::run_paused([]() -> Task<void> {
    auto [tx, rx] = async::watch<int>(0);
    tx.send(1);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 1);
    auto end = co_await rx.changed();
    EXPECT_EQ(end ? "changed" : end.error().to_string(), "channel closed");
  }());
}

TEST(Watch, SubscribersStartFromTheCurrentValueAndSendNeedsAReceiver) {
  auto [tx, rx] = async::watch<int>(1);
  tx.send(2);
  auto later = tx.subscribe();
  EXPECT_EQ(later.borrow(), 2);
  { auto gone = std::move(rx); }
  { auto gone = std::move(later); }
  EXPECT_TRUE(tx.is_closed());
  auto refused = tx.send(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, 3);
  EXPECT_EQ(tx.borrow(), 2);
  tx.send_modify([](int& v) { v = 4; });
  EXPECT_EQ(tx.borrow(), 4);
}

}  // namespace
