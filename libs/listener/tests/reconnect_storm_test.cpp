// A hostile provider that takes every upgrade and then sends one text message that never ends
// (continuation frames, 20 MiB per connection): each listener's read fails once 1 MiB is buffered, and
// the session's supervisor retries ever more slowly. Five minutes of the session on the paused clock;
// the process's peak resident size is read from /proc at the end.
#include <gtest/gtest.h>

#include <thread>

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <listener-core/session/listener_failure.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/memory.hpp>
#include <test-support/temp_dir.hpp>

#include "fakes.hpp"  // listener-core's scripted session children
#include "listener/live_dispatch.hpp"

namespace listener {
namespace {

using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

template <class F>
bool soon(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(ReconnectStorm, EndlessMessagesAreCutAtTheReadLimitAndRetriesBackOff) {
  const std::string id = "storm";
  async::testing::PausedClock paused;
  listener_core::testing::LogCapture log;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  LoopbackWsServer provider({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::fragments(std::string(64 * 1024, 'x'), 320)};
    return answer;
  });
  test_support::TempDir dir;
  auto recording = std::make_shared<listener_core::RecordingRuntime>(dir.path());
  auto children = listener_core::testing::make_children(std::make_shared<listener_core::testing::FakeWorld>(), false);
  install_live_listener(*children, live_stream_starter({}), {});

  auto spawn = listener_core::testing::live_session_args(id, provider.url("/v1"), recording, children, dir.path());
  auto supervisor = runtime.block_on(
      actor::spawn(listener_core::session_supervisor_name(id), listener_core::SessionSupervisor{}, spawn));
  ASSERT_TRUE(supervisor) << supervisor.error().to_string();

  // Each listener fails on its own; then the clock jumps to its retry.
  const auto start = async::Clock::global().now();
  std::size_t retries = 0;
  while (async::Clock::global().now() - start < 5min) {
    ASSERT_TRUE(soon([&] { return log.named("listener_retry_scheduled").size() > retries; })) << retries;
    const auto scheduled = log.named("listener_retry_scheduled").back();
    ++retries;
    async::Clock::global().advance(std::chrono::milliseconds(std::stoull(listener_core::testing::field(scheduled, "delay"))));
    ASSERT_TRUE(provider.wait_for_requests(retries + 1));
  }
  (void)supervisor->actor.cast(listener_core::SupervisorStop{});
  ASSERT_TRUE(soon([&] { return supervisor->actor.is_stopped(); }));

  // Every connection failed at the read limit (1 MiB), long before the 20 MiB were sent.
  EXPECT_GE(log.named("ws_receiver_failed").size(), retries);
  for (const auto& failed : log.named("ws_receiver_failed")) {
    EXPECT_NE(listener_core::testing::field(failed, "message").find("exceeded the locally configured limit"), std::string::npos);
  }
  // The connections' times show the back-off: 2, 5, 10, 20 s and then every 30 s (plus jitter), not
  // every 2 s, although every connection was upgraded.
  const auto times = provider.request_times();
  ASSERT_GE(times.size(), 6u);
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const auto gap = times[i + 1] - times[i];
    const auto expected = std::chrono::milliseconds(listener_core::listener_retry_delay_ms(id, i, std::nullopt));
    EXPECT_EQ(gap, expected) << i;
  }
  EXPECT_LE(times.size(), 15u);  // a retry every 2.2 s would have made about 136
  RecordProperty("connections", static_cast<int>(times.size()));
  const std::size_t peak_mib = test_support::peak_resident_mib();
  RecordProperty("peak_resident_mib", static_cast<int>(peak_mib));
  if (test_support::kResidentSizeIsTheCodes) {
    EXPECT_LT(peak_mib, 150u) << "resident memory peaked at " << peak_mib << " MiB";
  }
}

}  // namespace
}  // namespace listener
