#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/once_cell.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

struct InitError {
  std::string text;
  std::string to_string() const { return text; }
};

using Outcome = std::expected<std::string, InitError>;

// An initialiser that takes a while and then succeeds or fails, counting its runs.
struct Init {
  std::shared_ptr<int> runs;
  async::Duration takes;
  bool fails;

  Task<Outcome> operator()() const {
    ++*runs;
    co_await async::sleep(takes);
    if (fails) co_return std::unexpected(InitError{"refused"});
    co_return "connected";
  }
};

Task<std::string> get(async::OnceCell<std::string>& cell, Init init) {
  auto got = co_await cell.get_or_try_init(init);
  co_return got ? **got : got.error().to_string();
}

TEST(OnceCell, AFailedInitLeavesItEmptyForTheNextCaller) {
  async::testing::run_paused([]() -> Task<void> {
    async::OnceCell<std::string> cell;
    auto runs = std::make_shared<int>(0);
    const Init failing{runs, 1s, true};
    const Init working{runs, 1s, false};
    EXPECT_EQ(co_await get(cell, failing), "refused");
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_EQ(co_await get(cell, working), "connected");
    EXPECT_EQ(co_await get(cell, failing), "connected");
    EXPECT_EQ(*runs, 2);
    EXPECT_EQ(*cell.get(), "connected");
  }());
}

TEST(OnceCell, ConcurrentCallersWaitForTheRunningInit) {
  async::testing::run_paused([]() -> Task<void> {
    async::OnceCell<std::string> cell;
    auto runs = std::make_shared<int>(0);
    // The first caller's init fails; the second caller in line runs its own; the third only waits.
    const Init failing{runs, 5s, true};
    const Init working{runs, 5s, false};
    auto first = async::spawn(get(cell, failing));
    auto second = async::spawn(get(cell, working));
    auto third = async::spawn(get(cell, working));
    EXPECT_EQ(co_await first.join(), "refused");
    EXPECT_EQ(co_await second.join(), "connected");
    EXPECT_EQ(co_await third.join(), "connected");
    EXPECT_EQ(*runs, 2);
  }());
}

TEST(OnceCell, ACancelledInitLetsTheNextCallerTry) {
  async::testing::run_paused([]() -> Task<void> {
    async::OnceCell<std::string> cell;
    auto runs = std::make_shared<int>(0);
    const Init slow{runs, 1h, false};
    const Init quick{runs, 1s, false};
    auto cancelled = async::spawn(get(cell, slow));
    auto next = async::spawn(get(cell, quick));
    co_await async::sleep(1min);
    cancelled.cancel();
    EXPECT_EQ(co_await next.join(), "connected");
    EXPECT_EQ(*runs, 2);
  }());
}

}  // namespace
