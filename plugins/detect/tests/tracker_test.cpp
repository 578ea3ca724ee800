// The microphone-usage tracker on the paused clock: thresholds, the 600 s pause, cancellations, the
// lists and the user's switch.
#include "fixture.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>

#include <regex>

namespace detect_plugin {
namespace {

using namespace std::chrono_literals;
using testing::DetectApp;
using testing::json;
using Kind = detect::MicUsageEvent::Kind;

const InstalledApp kZoom{"zoom", "zoom"};
const InstalledApp kSlack{"slack", "Slack"};

bool pending(DetectApp& t, const std::string& id) {
  return t.locked([&](Processor& p) { return p.tracker.has_pending_timer(id); });
}

TEST(MicUsageTracker, AnApplicationHoldingTheMicForTheThresholdIsAnnouncedOnce) {
  DetectApp t;
  async::testing::PausedClock paused;  // resumed before the app goes, so its exit steps run on time
  t.report(Kind::MicStarted, {kZoom});
  async::Clock::global().advance(14s);
  EXPECT_TRUE(pending(t, "zoom"));
  async::Clock::global().advance(1s);
  ASSERT_TRUE(t.heard->wait_for_events(1));
  const auto event = t.heard->events()[0];
  const auto text = t.heard->texts()[0];
  EXPECT_EQ(text, R"({"type":"micDetected","key":")" + event["key"].get<std::string>() +
                      R"(","apps":[{"id":"zoom","name":"zoom"}],"duration_secs":15})");
  EXPECT_TRUE(std::regex_match(event["key"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(event["apps"], json::parse(R"([{"id":"zoom","name":"zoom"}])"));
  EXPECT_EQ(event["duration_secs"], 15);
  EXPECT_EQ(t.heard->log_count("mic_detected"), 1u);

  // Within 600 s of the detection a new start arms nothing; at 600 s it does, with a new key.
  t.report(Kind::MicStopped, {kZoom});
  async::Clock::global().advance(120s);
  t.report(Kind::MicStarted, {kZoom});
  EXPECT_FALSE(pending(t, "zoom"));
  async::Clock::global().advance(480s);
  t.report(Kind::MicStarted, {kZoom});
  EXPECT_TRUE(pending(t, "zoom"));
  async::Clock::global().advance(15s);
  ASSERT_TRUE(t.heard->wait_for_events(3));
  EXPECT_EQ(t.heard->events()[1]["type"], "micStopped");
  EXPECT_NE(t.heard->events()[2]["key"], event["key"]);
}

TEST(MicUsageTracker, TimersKeepTheThresholdTheyWereArmedWith) {
  DetectApp t;
  async::testing::PausedClock paused;
  t.report(Kind::MicStarted, {kZoom});
  EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", 30}}), testing::kNull);
  t.report(Kind::MicStarted, {kSlack});
  async::Clock::global().advance(15s);
  ASSERT_TRUE(t.heard->wait_for_events(1));
  EXPECT_EQ(t.heard->events()[0]["apps"][0]["id"], "zoom");
  EXPECT_EQ(t.heard->events()[0]["duration_secs"], 15);
  EXPECT_TRUE(pending(t, "slack"));
  async::Clock::global().advance(15s);
  ASSERT_TRUE(t.heard->wait_for_events(2));
  EXPECT_EQ(t.heard->events()[1]["duration_secs"], 30);

  // 0 runs out at once; the largest value never does (its deadline would leave the clock's range).
  EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", 0}}), testing::kNull);
  t.report(Kind::MicStarted, {{"a", "a"}});
  ASSERT_TRUE(t.heard->wait_for_events(3));
  EXPECT_EQ(t.heard->events()[2]["duration_secs"], 0);
  EXPECT_EQ(t.call("set_mic_active_threshold", {{"secs", 18446744073709551615ull}}), testing::kNull);
  t.report(Kind::MicStarted, {{"b", "b"}});
  async::Clock::global().advance(24h * 30);
  EXPECT_TRUE(pending(t, "b"));
  EXPECT_EQ(t.heard->events().size(), 3u);
}

TEST(MicUsageTracker, StopsListsAndNewerTimersCancel) {
  DetectApp t;
  async::testing::PausedClock paused;
  t.report(Kind::MicStarted, {kZoom, kSlack, {"com.microsoft.VSCode", "code"}});
  EXPECT_FALSE(pending(t, "com.microsoft.VSCode"));  // on the built-in list
  async::Clock::global().advance(5s);
  t.report(Kind::MicStopped, {kZoom, {"never-timed", "x"}});
  EXPECT_EQ(t.heard->log_count("cancelled_mic_active_timer"), 1u);
  EXPECT_EQ(t.call("set_ignored_bundle_ids", {{"bundleIds", {"slack", "slack"}}}), testing::kNull);
  EXPECT_EQ(t.heard->log_count("cancelled_mic_active_timer"), 2u);
  EXPECT_FALSE(pending(t, "slack"));

  // Included lifts an id off the built-in list; ignored beats included.
  EXPECT_EQ(t.call("set_included_bundle_ids", {{"bundleIds", {"com.microsoft.VSCode", "slack"}}}), testing::kNull);
  t.report(Kind::MicStarted, {{"com.microsoft.VSCode", "code"}, kSlack});
  EXPECT_TRUE(pending(t, "com.microsoft.VSCode"));
  EXPECT_FALSE(pending(t, "slack"));
  EXPECT_EQ(t.call("set_included_bundle_ids", {{"bundleIds", {"com.microsoft.VSCode", "slack"}}}), testing::kNull);
  EXPECT_TRUE(pending(t, "com.microsoft.VSCode"));  // the same list cancels nothing
  EXPECT_EQ(t.call("set_included_bundle_ids", {{"bundleIds", json::array()}}), testing::kNull);
  EXPECT_FALSE(pending(t, "com.microsoft.VSCode"));

  // The stop was announced with its report unchanged; no timer ran out.
  async::Clock::global().advance(60s);
  t.report(Kind::MicStarted, {kZoom});  // a barrier: its own timer is the next event
  async::Clock::global().advance(15s);
  ASSERT_TRUE(t.heard->wait_for_events(2));
  const auto events = t.heard->events();
  EXPECT_EQ(events[0], json::parse(R"({"type":"micStopped","apps":[{"id":"zoom","name":"zoom"},{"id":"never-timed","name":"x"}]})"));
  EXPECT_EQ(events[1]["type"], "micDetected");
  EXPECT_EQ(events.size(), 2u);
}

TEST(MicUsageTracker, ANewerTimerSupersedesTheOlder) {
  MicUsageTracker tracker;
  async::CancelToken first;
  async::CancelToken second;
  const auto old_generation = tracker.start_mic_active_timer("zoom", first);
  const auto new_generation = tracker.start_mic_active_timer("zoom", second);
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(tracker.finish_mic_active_timer("zoom", old_generation));
  EXPECT_TRUE(tracker.finish_mic_active_timer("zoom", new_generation));
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_FALSE(tracker.finish_mic_active_timer("zoom", new_generation));
  async::CancelToken left;
  {
    MicUsageTracker dropped;
    dropped.start_mic_active_timer("a", left);
  }
  EXPECT_TRUE(left.is_cancelled());
}

TEST(MicUsageTracker, TheUsersSwitch) {
  DetectApp t;
  async::testing::PausedClock paused;
  t.enabled = false;
  t.report(Kind::MicStarted, {kZoom});  // dropped: no timer
  EXPECT_FALSE(pending(t, "zoom"));
  t.enabled = true;
  t.report(Kind::MicStarted, {kZoom});
  t.enabled = false;  // off when the timer runs out: nothing announced, but the pause starts
  async::Clock::global().advance(15s);
  ASSERT_TRUE(t.heard->wait_for_log("skip_mic_detected: detect_disabled"));
  t.enabled = true;
  t.report(Kind::MicStarted, {kZoom});
  EXPECT_FALSE(pending(t, "zoom"));
  t.report(Kind::MicStopped, {kZoom});
  ASSERT_TRUE(t.heard->wait_for_events(1));
  EXPECT_EQ(t.heard->events()[0]["type"], "micStopped");
}

TEST(MicUsageTracker, DefaultIgnoredIds) {
  const auto& ids = default_ignored_bundle_ids();
  ASSERT_EQ(ids.size(), 38u);
  EXPECT_EQ(ids.front(), "ai.theosme.brevanto.dev");
  EXPECT_EQ(ids.back(), "com.apple.Sound-Settings.extension");
}

}  // namespace
}  // namespace detect_plugin
