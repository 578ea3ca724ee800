// A live session whose provider refuses the listener (429 with Retry-After) or drops it (close 1011),
// end to end: the session goes on degraded, and its supervisor starts a fresh listener after the retry
// delay it scheduled, which connects and makes the session live again. Real loopback sockets; the paused
// clock is moved by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <listener-core/session/listener_failure.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/temp_dir.hpp>

#include "fakes.hpp"  // listener-core's scripted session children
#include "listener/live_dispatch.hpp"

namespace listener {
namespace {

using namespace std::chrono_literals;
using listener_core::SessionActive;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

struct RetryCase {
  const char* name;
  UpgradeAnswer first;            // the answer to the first listener's upgrade
  std::optional<FakeFrame> then;  // sent on its socket once open
  std::string degraded;           // the session's degraded state, as JSON, up to the first '"' of the message
  std::optional<async::Duration> retry_after;
};

class SessionRetry : public ::testing::TestWithParam<RetryCase> {};

// Polls in real time (the paused clock stands still meanwhile).
template <class F>
bool soon(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

std::vector<std::string> actives(const listener_core::RecordingRuntime& runtime) {
  std::vector<std::string> out;
  for (auto& event : runtime.lifecycle()) {
    if (auto* active = std::get_if<SessionActive>(&event)) {
      out.push_back(active->degraded ? active->degraded->to_json() : "live");
    }
  }
  return out;
}

TEST_P(SessionRetry, DegradesThenAFreshListenerConnectsAfterTheScheduledDelay) {
  const auto& c = GetParam();
  const std::string id = "retry-e2e";
  async::testing::PausedClock paused;
  listener_core::testing::LogCapture log;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  LoopbackWsServer server({}, [first = c.first](std::size_t attempt, const auto&) {
    return attempt == 1 ? first : UpgradeAnswer{};
  });
  test_support::TempDir dir;
  auto recording = std::make_shared<listener_core::RecordingRuntime>(dir.path());
  auto world = std::make_shared<listener_core::testing::FakeWorld>();
  auto children = listener_core::testing::make_children(world, false);
  install_live_listener(*children, live_stream_starter({}), {});

  auto spawn = listener_core::testing::live_session_args(id, server.url("/v1"), recording, children, dir.path());
  auto supervisor = runtime.block_on(
      actor::spawn(listener_core::session_supervisor_name(id), listener_core::SessionSupervisor{}, spawn));
  ASSERT_TRUE(supervisor) << supervisor.error().to_string();

  ASSERT_TRUE(server.wait_for_requests(1));
  if (c.then) {
    ASSERT_TRUE(soon([&] { return server.websockets() == 1; }));
    server.send({*c.then});
  }
  ASSERT_TRUE(soon([&] {
    auto seen = actives(*recording);
    return !seen.empty() && seen.back() != "live";
  })) << "the session never went degraded";
  EXPECT_TRUE(actives(*recording).back().starts_with(c.degraded)) << actives(*recording).back();

  // The supervisor's first retry: 2 s or the provider's Retry-After, whichever is longer, plus the
  // session's jitter. Not a millisecond earlier. The clock moves only once the retry is armed.
  ASSERT_TRUE(soon([&] { return log.contains("listener_retry_scheduled"); }));
  const auto delay = std::chrono::milliseconds(listener_core::listener_retry_delay_ms(id, 0, c.retry_after));
  async::Clock::global().advance(delay - 1ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.requests().size(), 1u) << "a listener was started before its delay";
  async::Clock::global().advance(1ms);
  ASSERT_TRUE(server.wait_for_requests(2));
  const auto times = server.request_times();
  EXPECT_EQ(times.at(1) - times.at(0), delay);
  EXPECT_TRUE(soon([&] { return actives(*recording).back() == "live"; })) << actives(*recording).back();

  // The session ends: the fresh listener asks for its final words, and the provider closes.
  (void)supervisor->actor.cast(listener_core::SupervisorStop{});
  const std::size_t latest = c.then ? 2 : 1;  // the fresh listener's socket
  ASSERT_TRUE(soon([&] { return server.websockets() == latest; }));
  ASSERT_TRUE(soon([&] {
    const auto frames = server.received_on(latest);
    return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.payload == R"({"type":"Finalize"})"; });
  }));
  server.send_on(latest, {FakeFrame::close(1000)});
  EXPECT_TRUE(soon([&] { return supervisor->actor.is_stopped(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRetry,
    ::testing::Values(
        RetryCase{"RefusedWith429AndRetryAfter", UpgradeAnswer::refuse(429, "slow down", {{"retry-after", "7"}}),
                  std::nullopt, R"({"type":"upstream_unavailable")", 7s},
        RetryCase{"ClosedWith1011", UpgradeAnswer{}, FakeFrame::close(1011, "internal"), R"({"type":"stream_error")",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace listener
