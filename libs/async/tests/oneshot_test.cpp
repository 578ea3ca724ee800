#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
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

}  // namespace
