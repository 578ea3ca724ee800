// Session rotation by the clock it is given, and the once-per-process error record.
#include "analytics-plugin/state.hpp"

#include <base/log.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace analytics_plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(AnalyticsSession, RotatesAfterIdleAgeOrAClockSetBack) {
  const Clock::time_point start{1'700'000'000s};
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> events;  // times after start
    bool rotated;                                    // at the last event
  };
  const Case cases[] = {
      {"1799.9 s idle", {1'799'900ms}, false},
      {"1800 s idle", {1'800'000ms}, true},
      {"events 20 min apart", {1'200'000ms, 2'400'000ms}, false},
      {"clock set back before the last event", {600'000ms, 300'000ms}, true},
      {"clock set back before the start", {-1ms}, true},
  };
  for (const auto& c : cases) {
    auto session = new_analytics_session(start);
    const auto first = session.id;
    std::string id;
    for (auto at : c.events) id = current_session_id(session, start + at);
    EXPECT_EQ(id != first, c.rotated) << c.what;
    EXPECT_EQ(session.last_activity_at, start + c.events.back()) << c.what;
  }

  // Activity every 20 minutes keeps one session until 24 h after its start.
  auto session = new_analytics_session(start);
  const auto first = session.id;
  auto at = start;
  for (; at + 20min < start + 24h; at += 20min) ASSERT_EQ(current_session_id(session, at), first);
  const auto rotated = current_session_id(session, start + 24h);
  EXPECT_NE(rotated, first);
  EXPECT_EQ(session.started_at, start + 24h);
  EXPECT_EQ(current_session_id(session, start + 24h + 1s), rotated);
}

TEST(LogErrorOnce, RacingThreadsWriteOneRecord) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  std::atomic<bool> flag{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { log_error_once(flag, "analytics_event_queue_full"); });
  for (auto& thread : threads) thread.join();
  log_error_once(flag, "analytics_event_queue_full");
  base::log::set_subscriber(previous);
  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::error);
  EXPECT_EQ(events[0].name, "analytics_event_queue_full");
}

}  // namespace
}  // namespace analytics_plugin
