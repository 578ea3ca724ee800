#include <gtest/gtest.h>

#include "restart_log.hpp"

namespace supervisor_test {
namespace {

using namespace std::chrono_literals;

struct LogCase {
  std::string label;
  std::vector<async::Duration> earlier;  // offsets of earlier restarts, all allowed
  async::Duration now;
  std::optional<async::Duration> quiet_period;
  std::size_t max_restarts;
  bool allowed;
  std::size_t size_after;
};

class RestartLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(RestartLog, CountsRestartsInsideTheWindow) {
  const auto& c = GetParam();
  const async::TimePoint origin{};
  supervisor::DynamicSupervisorOptions options{std::nullopt, 60s, c.quiet_period, c.max_restarts};
  std::deque<supervisor::RestartEntry> log;
  for (auto at : c.earlier) ASSERT_TRUE(supervisor::detail::record_restart(log, options, "w", origin + at));
  EXPECT_EQ(supervisor::detail::record_restart(log, options, "w", origin + c.now), c.allowed);
  EXPECT_EQ(log.size(), c.size_after);
}

INSTANTIATE_TEST_SUITE_P(
    DynamicSupervisor, RestartLog,
    ::testing::Values(LogCase{"one_too_many", {0s, 1s}, 2s, std::nullopt, 2, false, 3},
                      LogCase{"max_zero", {}, 0s, std::nullopt, 0, false, 1},
                      LogCase{"window_age_reached_drops_entry", {0s, 1s}, 60s, std::nullopt, 2, true, 2},
                      LogCase{"window_age_not_reached", {0s, 1s}, 60s - 1ns, std::nullopt, 2, false, 3},
                      LogCase{"quiet_period_reached_clears", {0s, 1s}, 31s, 30s, 2, true, 1},
                      LogCase{"quiet_period_not_reached", {0s, 1s}, 31s - 1ns, 30s, 2, false, 3}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace supervisor_test
