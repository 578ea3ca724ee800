// Degraded live transcription: the error record, the retry schedule and the supervisor's retries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <actor/registry.hpp>

#include "fakes.hpp"
#include "listener-core/session/listener_failure.hpp"

namespace listener_core {
namespace {

using namespace std::chrono_literals;
using testing::kS1;
using testing::kS2;
using Kind = DegradedError::Kind;
using ::testing::ElementsAre;

TEST(DegradedError, JsonForms) {
  const std::vector<std::pair<DegradedError, std::string>> cases{
      {{Kind::AuthenticationFailed, "deepgram", ""}, R"({"type":"authentication_failed","provider":"deepgram"})"},
      {{Kind::UpstreamUnavailable, "", "down"}, R"({"type":"upstream_unavailable","message":"down"})"},
      {{Kind::ConnectionTimeout, "", ""}, R"({"type":"connection_timeout"})"},
      {{Kind::ProviderConfiguration, "p", "bad \"model\"\n"},
       R"({"type":"provider_configuration","provider":"p","message":"bad \"model\"\n"})"},
      {{Kind::StreamError, "", "stalled"}, R"({"type":"stream_error","message":"stalled"})"},
  };
  for (const auto& [error, json] : cases) {
    EXPECT_EQ(error.to_json(), json);
    EXPECT_EQ(DegradedError::from_json(json), error) << json;
  }
  for (const char* text : {"", "stalled", "{}", R"({"type":"nope"})", R"({"type":"stream_error"})",
                           R"({"type":"connection_timeout","extra":"x"})", R"({"type":"stream_error","message":1})"}) {
    EXPECT_FALSE(DegradedError::from_json(text)) << text;
  }
  EXPECT_EQ(degraded_error_from_reason(std::nullopt), DegradedError::stream_error("listener terminated without reason"));
  EXPECT_EQ(degraded_error_from_reason("socket closed"), DegradedError::stream_error("socket closed"));
  EXPECT_EQ(degraded_error_from_reason(R"({"type":"connection_timeout"})").kind, Kind::ConnectionTimeout);
}

TEST(ListenerRetryDelay, BaseDelaysRetryAfterAndJitter) {
  struct Case {
    std::uint64_t attempt;
    std::optional<async::Duration> retry_after;
    std::uint64_t base_ms;
  };
  const std::vector<Case> cases{
      {0, std::nullopt, 2000}, {1, std::nullopt, 5000},  {2, std::nullopt, 10000}, {3, std::nullopt, 20000},
      {4, std::nullopt, 30000}, {9, std::nullopt, 30000}, {2, 1s, 10000},          {0, 12500ms, 12500},
      {0, 90s, 30000},          {0, 12500400us, 12500},
  };
  for (const auto& c : cases) {
    for (const char* id : {"s1", "0f8fad5b-d9cb-469f-a165-70867728950e", ""}) {
      const auto ms = listener_retry_delay_ms(id, c.attempt, c.retry_after);
      EXPECT_GE(ms, c.base_ms) << id << " #" << c.attempt;
      EXPECT_LE(ms, c.base_ms + c.base_ms / 5) << id << " #" << c.attempt;
      EXPECT_EQ(ms, listener_retry_delay_ms(id, c.attempt, c.retry_after));
    }
  }
  // The jitter differs between sessions and attempts.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 20; ++i) seen.insert(listener_retry_delay_ms("s" + std::to_string(i), 4, std::nullopt));
  EXPECT_GT(seen.size(), 10u);
}

TEST(ListenerFailure, OnDeviceEnginesAndUpstreamMessages) {
  EXPECT_TRUE(is_on_device_live_engine("apple-speech", "apple-speech://local/"));
  EXPECT_TRUE(is_on_device_live_engine("sorvel-parakeet-streaming", "sorvel://local"));
  EXPECT_TRUE(is_on_device_live_engine("sorvel/Parakeet-EOU-120M-CoreML-INT8", "http://LOCALHOST:50060"));
  EXPECT_FALSE(is_on_device_live_engine("sorvel-parakeet-batch", "sorvel://local"));
  EXPECT_FALSE(is_on_device_live_engine("apple-speech", "https://api.deepgram.com"));
  EXPECT_FALSE(is_on_device_live_engine("Apple-Speech", "apple-speech://local"));
  EXPECT_EQ(upstream_unavailable_message("http://127.0.0.1:9000"), "Local transcription server is not running");
  EXPECT_EQ(upstream_unavailable_message("https://api.example.com/v1/"),
            "Cannot reach transcription server at https://api.example.com/v1/");
  // User information and query may carry keys: never shown.
  EXPECT_EQ(upstream_unavailable_message("wss://user:secret@api.example.com/v1?token=abc&x=1"),
            "Cannot reach transcription server at wss://api.example.com/v1");
}

TEST(ListenerFailure, ListenerThatCannotStartIsRetriedWithGrowingDelaysUntilItRuns) {
  test_support::TempDir dir;
  auto runtime = std::make_shared<RecordingRuntime>(dir.path());
  auto world = std::make_shared<testing::FakeWorld>();
  world->start_failures["listener"] = 5;  // the first spawn and four retries fail
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(runtime, testing::make_children(world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return world->listener.has_value(); }, 5min));
    const auto attempts = world->attempts_of("listener");
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      gaps.push_back(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]).count()));
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 0; n < 5; ++n) expected.push_back(listener_retry_delay_ms(kS1, n, std::nullopt));
    EXPECT_EQ(gaps, expected);
    // Once the listener runs, the session reports live transcription without degradation.
    co_await async::sleep(10ms);
    EXPECT_THAT(world->entries(), ::testing::Contains("source SetListener Attached"));
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  std::vector<std::string> scheduled;
  for (auto& e : log.named("listener_retry_scheduled")) scheduled.push_back(testing::field(e, "attempt"));
  EXPECT_THAT(scheduled, ElementsAre("1", "2", "3", "4", "5"));
  ASSERT_EQ(log.named("listener_reconnected").size(), 1u);
  EXPECT_EQ(testing::field(log.named("listener_reconnected")[0], "attempts"), "5");
  std::vector<std::string> actives;
  for (auto& event : runtime->lifecycle()) {
    if (auto* active = std::get_if<SessionActive>(&event)) {
      actives.push_back(std::string(active->effective_mode == TranscriptionMode::live ? "live" : "batch") +
                        (active->degraded ? " " + active->degraded->to_json() : ""));
    }
  }
  ASSERT_GE(actives.size(), 3u);
  EXPECT_EQ(actives[1],
            R"(batch {"type":"upstream_unavailable","message":"Cannot reach transcription server at https://api.deepgram.com/v1"})");
  EXPECT_EQ(actives.back(), "live");
}

// A provider that takes every upgrade and loses the connection at once: each new listener continues the
// streak, so the retries slow down as for listeners that cannot start; only a listener that ran for
// 30 s starts the schedule again.
TEST(ListenerFailure, ListenersLostSoonAfterTheirStartAreRetriedWithGrowingDelays) {
  test_support::TempDir dir;
  auto runtime = std::make_shared<RecordingRuntime>(dir.path());
  auto world = std::make_shared<testing::FakeWorld>();
  testing::LogCapture log;
  constexpr std::size_t kLost = 7;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(runtime, testing::make_children(world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    std::size_t i = 0;
    std::function<bool()> running = [&] {  // the listener of attempt i + 1 runs
      std::lock_guard lock(world->mutex);
      return world->attempts["listener"].size() == i + 1 && world->listener && !world->listener->is_stopped();
    };
    for (; i <= kLost; ++i) {
      const bool started = co_await testing::wait_until(running, 5min);
      EXPECT_TRUE(started) << i;
      if (i == kLost) co_await async::sleep(kListenerSteadyRun);
      world->listener->stop(DegradedError::stream_error("remote closed websocket with code 1011").to_json());
    }
    std::function<bool()> retried = [&] { return world->attempts_of("listener").size() == kLost + 2; };
    const bool last = co_await testing::wait_until(retried, 5min);
    EXPECT_TRUE(last);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  const auto attempts = world->attempts_of("listener");
  ASSERT_EQ(attempts.size(), kLost + 2);
  for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
    // How long the listener ran, then the scheduled delay: attempt index i while the streak goes on.
    const auto ran = i == kLost ? kListenerSteadyRun : async::Duration{};
    const auto delay = std::chrono::milliseconds(listener_retry_delay_ms(kS1, i == kLost ? 0 : i, std::nullopt));
    const auto gap = attempts[i + 1] - attempts[i];
    EXPECT_GE(gap, ran + delay) << i;
    EXPECT_LE(gap, ran + delay + 50ms) << i;
  }
  std::vector<std::string> scheduled;
  for (auto& e : log.named("listener_retry_scheduled")) scheduled.push_back(testing::field(e, "attempt"));
  EXPECT_THAT(scheduled, ElementsAre("1", "2", "3", "4", "5", "6", "7", "1"));
}

TEST(ListenerFailure, AuthenticationFailureWaitsForNewCredentials) {
  test_support::TempDir dir;
  auto runtime = std::make_shared<RecordingRuntime>(dir.path());
  auto world = std::make_shared<testing::FakeWorld>();
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(runtime, testing::make_children(world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return world->listener.has_value(); }));
    world->listener->stop(DegradedError{Kind::AuthenticationFailed, "deepgram", ""}.to_json());
    co_await async::sleep(5min);
    EXPECT_EQ(world->attempts_of("listener").size(), 1u);  // nothing was scheduled
    auto supervisor = actor::where_is<SessionSupervisorMsg>(session_supervisor_name(kS1));
    (void)supervisor->cast(UpdateCredentials{ApiKey("sk-new-secret")});
    co_await async::sleep(10ms);
    EXPECT_EQ(world->attempts_of("listener").size(), 2u);
    EXPECT_EQ(world->listener_args.back().api_key.reveal(), "sk-new-secret");
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_FALSE(log.contains("listener_retry_scheduled"));
}

// An address fixed while the provider cannot be reached is tried at once, not at the next scheduled
// retry; an empty key and the address in use change nothing.
TEST(ListenerFailure, NewAddressIsTriedAtOnceWhileTheProviderCannotBeReached) {
  test_support::TempDir dir;
  auto runtime = std::make_shared<RecordingRuntime>(dir.path());
  auto world = std::make_shared<testing::FakeWorld>();
  world->start_failures["listener"] = 1;  // the address the session started with cannot be reached
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(runtime, testing::make_children(world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return world->attempts_of("listener").size() == 1; }));
    co_await async::sleep(100ms);
    auto supervisor = actor::where_is<SessionSupervisorMsg>(session_supervisor_name(kS1));
    (void)supervisor->cast(UpdateCredentials{ApiKey(""), std::nullopt});
    (void)supervisor->cast(UpdateCredentials{ApiKey(""), std::string("https://api.deepgram.com/v1")});
    co_await async::sleep(10ms);
    EXPECT_EQ(world->attempts_of("listener").size(), 1u);
    (void)supervisor->cast(UpdateCredentials{ApiKey(""), std::string("http://127.0.0.1:8123")});
    co_await async::sleep(10ms);
    const auto attempts = world->attempts_of("listener");
    EXPECT_EQ(attempts.size(), 2u);
    if (attempts.size() == 2) {  // long before the first scheduled retry (2 s)
      EXPECT_LT(attempts[1] - attempts[0], 200ms);
    }
    EXPECT_EQ(world->listener_args.back().base_url, "http://127.0.0.1:8123");
    EXPECT_EQ(world->listener_args.back().api_key.reveal(), world->listener_args.front().api_key.reveal());
    EXPECT_TRUE(co_await testing::wait_until([&] { return world->listener.has_value(); }));
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  std::optional<SessionActive> last;
  for (auto& event : runtime->lifecycle())
    if (auto* active = std::get_if<SessionActive>(&event)) last = *active;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->effective_mode, TranscriptionMode::live);
  EXPECT_FALSE(last->degraded.has_value());
}

TEST(ListenerFailure, OnDeviceEngineFailureStopsTheSessionWithTheErrorAsReason) {
  test_support::TempDir dir;
  auto runtime = std::make_shared<RecordingRuntime>(dir.path());
  auto world = std::make_shared<testing::FakeWorld>();
  async::testing::run_paused([&]() -> async::Task<void> {
    // The root never starts such a session live; its supervisor is spawned directly here.
    SupervisorSpawnArgs spawn;
    spawn.args.params = testing::params_for(kS1, TranscriptionMode::live);
    spawn.args.params.model = "apple-speech";
    spawn.args.params.base_url = "apple-speech://local/";
    spawn.args.sessions_dir = dir.path() / "sessions";
    spawn.args.started = async::Clock::global().now();
    spawn.args.runtime = runtime;
    spawn.args.requested_transcription_mode = TranscriptionMode::live;
    spawn.children = testing::make_children(world, true);
    auto supervisor = co_await actor::spawn(session_supervisor_name(kS1), SessionSupervisor{}, spawn);
    EXPECT_TRUE(supervisor.has_value());
    EXPECT_TRUE(co_await testing::wait_until([&] { return world->listener.has_value(); }));
    world->listener->stop();
    EXPECT_TRUE(co_await testing::wait_until([&] { return supervisor->actor.is_stopped(); }));
  }());
  std::vector<std::string> stopped;
  for (auto& entry : world->entries()) {
    if (entry.starts_with("stopped ")) stopped.push_back(entry);
  }
  EXPECT_THAT(stopped, ElementsAre("stopped listener", "stopped source", "stopped recorder"));
  auto lifecycle = runtime->lifecycle();
  ASSERT_FALSE(lifecycle.empty());
  auto* active = std::get_if<SessionActive>(&lifecycle.back());
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->degraded, DegradedError::stream_error("listener terminated without reason"));
}

}  // namespace
}  // namespace listener_core
