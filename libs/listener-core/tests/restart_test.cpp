// Fixed restart windows and their quiet reset.
#include <gtest/gtest.h>

#include <async/testing.hpp>

#include "listener-core/session/restart.hpp"

namespace listener_core {
namespace {

using namespace std::chrono_literals;

struct WindowCase {
  const char* name;
  RestartPolicy policy;
  std::vector<async::Duration> restarts_at;  // since the tracker was made
  std::vector<bool> allowed;
};

TEST(RestartWindow, CountsInFixedWindows) {
  const std::vector<WindowCase> cases{
      {"fourth in one source window is refused", SOURCE_RESTART_POLICY, {40s, 45s, 50s, 55s}, {true, true, true, false}},
      {"exactly 22 s after the window start still counts", SOURCE_RESTART_POLICY, {0s, 1s, 2s, 22s},
       {true, true, true, false}},
      {"just past 22 s opens a new window", SOURCE_RESTART_POLICY, {0s, 1s, 2s, 22s + 1ns}, {true, true, true, true}},
      {"the window starts with the tracker", SOURCE_RESTART_POLICY, {10s, 11s, 12s, 13s}, {true, true, true, false}},
      {"a refused restart stays counted", SOURCE_RESTART_POLICY, {1s, 2s, 3s, 4s, 5s}, {true, true, true, false, false}},
      {"recorder window is 15 s", RECORDER_RESTART_POLICY, {1s, 2s, 15s, 15s + 1ns}, {true, true, true, true}},
      {"recorder fourth within 15 s refused", RECORDER_RESTART_POLICY, {1s, 2s, 3s, 15s}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    async::testing::run_paused([&]() -> async::Task<void> {
      const auto t0 = async::Clock::global().now();
      RestartTracker tracker;
      for (std::size_t i = 0; i < c.restarts_at.size(); ++i) {
        async::Clock::global().advance(t0 + c.restarts_at[i] - async::Clock::global().now());
        EXPECT_EQ(restart_window_record(tracker, c.policy), c.allowed[i]) << c.name << " #" << i;
      }
      co_return;
    }());
  }
}

TEST(RestartWindow, QuietResetNeedsMoreThanThirtySeconds) {
  async::testing::run_paused([]() -> async::Task<void> {
    RestartTracker tracker;
    EXPECT_TRUE(restart_window_record(tracker, SOURCE_RESTART_POLICY));
    async::Clock::global().advance(30s);
    restart_window_reset_if_quiet(tracker, SOURCE_RESTART_POLICY);
    EXPECT_EQ(tracker.count, 1u);
    async::Clock::global().advance(1ns);
    restart_window_reset_if_quiet(tracker, SOURCE_RESTART_POLICY);
    EXPECT_EQ(tracker.count, 0u);
    EXPECT_EQ(tracker.window_start, async::Clock::global().now());
    RestartPolicy never{22s, std::nullopt, 3};
    tracker.count = 2;
    async::Clock::global().advance(1h);
    restart_window_reset_if_quiet(tracker, never);
    EXPECT_EQ(tracker.count, 2u);
    co_return;
  }());
}

TEST(SpawnRetry, WaitsBeforeEveryAttemptAndGivesUp) {
  struct Case {
    std::uint32_t max_attempts;
    int failures;
    std::vector<async::Duration> attempt_times;
    bool made;
  };
  const std::vector<Case> cases{
      {3, 0, {100ms}, true},
      {3, 1, {100ms, 300ms}, true},
      {3, 3, {100ms, 300ms, 700ms}, false},
      {0, 0, {}, false},
  };
  for (const auto& c : cases) {
    async::testing::run_paused([&]() -> async::Task<void> {
      const auto t0 = async::Clock::global().now();
      std::vector<async::Duration> times;
      int failures = c.failures;
      std::function<async::Task<std::expected<int, actor::SpawnError>>()> attempt =
          [&]() -> async::Task<std::expected<int, actor::SpawnError>> {
        times.push_back(async::Clock::global().now() - t0);
        if (failures-- > 0) co_return std::unexpected(actor::SpawnError{actor::SpawnError::Kind::name_taken, "x", {}});
        co_return 7;
      };
      auto made = co_await spawn_with_retry<int>(SpawnRetryPolicy{100ms, c.max_attempts}, attempt);
      EXPECT_EQ(made.has_value(), c.made);
      EXPECT_EQ(times, c.attempt_times);
    }());
  }
}

}  // namespace
}  // namespace listener_core
