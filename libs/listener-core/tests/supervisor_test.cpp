// The session supervisor with scripted children on the paused clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <actor/registry.hpp>

#include "fakes.hpp"

namespace listener_core {
namespace {

using namespace std::chrono_literals;
using testing::kS1;
using testing::kS2;
using testing::FakeWorld;
using ::testing::ElementsAre;

struct Fixture {
  test_support::TempDir dir;
  std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>(dir.path());
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
};

async::Duration since(async::TimePoint from) { return async::Clock::global().now() - from; }

// Ends the current source with `reason` and gives the time it was asked to stop.
async::Task<async::TimePoint> end_source(FakeWorld& world, std::string reason) {
  std::optional<SourceRef> source;
  {
    std::lock_guard lock(world.mutex);
    source = world.source;
  }
  const auto at = async::Clock::global().now();
  source->stop(std::move(reason));
  co_return at;
}

TEST(SessionSupervisor, SourceRestartsBackOffOneTwoFourSecondsThenMeltsDown) {
  Fixture f;
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    auto started = co_await testing::start_session(root, testing::params_for(kS1));
    EXPECT_TRUE(started.has_value());
    // Three failures, each followed by a restart after its back-off and the first 100 ms spawn wait.
    for (const auto expected : {1100ms, 2100ms, 4100ms}) {
      const auto before = f.world->attempts_of("source").size();
      const auto ended = co_await end_source(*f.world, "stream_failed");
      EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->attempts_of("source").size() > before; }));
      EXPECT_EQ(f.world->attempts_of("source").back() - ended, expected);
      co_await testing::wait_until([&] { return f.world->source && !f.world->source->is_stopped(); });
    }
    // The fourth failure in the same 22 s window ends the session.
    (void)co_await end_source(*f.world, "stream_failed");
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    const auto inactive = testing::inactive_events(*f.runtime);
    EXPECT_EQ(inactive.at(0).stop_reason, "restart_limit_exceeded");
    auto snap = co_await testing::snapshot(root);
    EXPECT_EQ(snap.state, RootCaptureState::Inactive);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  std::vector<std::string> counts;
  for (auto& e : log.named("source_restart_backoff")) counts.push_back(testing::field(e, "restart_count") + "/" + testing::field(e, "delay_ms"));
  EXPECT_THAT(counts, ElementsAre("1/1000", "2/2000", "3/4000"));
  EXPECT_TRUE(log.contains("source_restart_limit_exceeded_meltdown"));
  std::vector<std::string> stops;
  for (auto& e : log.named("stopping_child")) stops.push_back(testing::field(e, "child") + ":" + testing::field(e, "reason"));
  EXPECT_THAT(stops, ElementsAre("recorder:meltdown"));  // the failed source's slot is already empty
  EXPECT_EQ(f.world->attempts_of("source").size(), 4u);   // no fourth restart was attempted
}

TEST(SessionSupervisor, DeviceChangeRestartsAreNotCounted) {
  Fixture f;
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    (void)co_await testing::start_session(root, testing::params_for(kS1));
    for (int i = 0; i < 10; ++i) {
      const auto before = f.world->attempts_of("source").size();
      const auto ended = co_await end_source(*f.world, "device_change");
      EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->attempts_of("source").size() > before; }));
      EXPECT_EQ(f.world->attempts_of("source").back() - ended, 100ms);
      co_await testing::wait_until([&] { return f.world->source && !f.world->source->is_stopped(); });
    }
    EXPECT_TRUE(testing::inactive_events(*f.runtime).empty());
    auto snap = co_await testing::snapshot(root);
    EXPECT_EQ(snap.state, RootCaptureState::Active);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_FALSE(log.contains("source_restart_backoff"));
}

TEST(SessionSupervisor, SourceSpawnRetriesWaitHundredTwoHundredFourHundredMilliseconds) {
  struct Case {
    int start_failures;
    std::vector<async::Duration> attempt_offsets;  // after the failed source ended
    std::vector<std::string> failed_attempts;
    std::vector<std::string> succeeded_attempts;
    bool meltdown;
  };
  const std::vector<Case> cases{
      {3, {1100ms, 1300ms, 1700ms}, {"0", "1", "2"}, {}, true},
      {1, {1100ms, 1300ms}, {"0"}, {"1"}, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    testing::LogCapture log;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
      (void)co_await testing::start_session(root, testing::params_for(kS1));
      {
        std::lock_guard lock(f.world->mutex);
        f.world->start_failures["source"] = c.start_failures;
      }
      const auto ended = co_await end_source(*f.world, "stream_failed");
      co_await async::sleep(10s);
      std::vector<async::Duration> offsets;
      const auto attempts = f.world->attempts_of("source");
      for (std::size_t i = 1; i < attempts.size(); ++i) offsets.push_back(attempts[i] - ended);
      EXPECT_EQ(offsets, c.attempt_offsets);
      const auto inactive = testing::inactive_events(*f.runtime);
      EXPECT_EQ(!inactive.empty(), c.meltdown);
      if (c.meltdown && !inactive.empty()) { EXPECT_EQ(inactive[0].stop_reason, "restart_limit_exceeded"); }
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    std::vector<std::string> failed;
    std::vector<std::string> succeeded;
    for (auto& e : log.named("spawn_retry_failed")) failed.push_back(testing::field(e, "attempt"));
    for (auto& e : log.named("spawn_retry_succeeded")) succeeded.push_back(testing::field(e, "attempt"));
    EXPECT_EQ(failed, c.failed_attempts);
    EXPECT_EQ(succeeded, c.succeeded_attempts);
  }
}

TEST(SessionSupervisor, RecorderThatCannotStartIsRetriedEveryFiveSeconds) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    {
      std::lock_guard lock(f.world->mutex);
      f.world->start_failures["recorder"] = 7;  // the first spawn and two full rounds fail
    }
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    const auto t0 = async::Clock::global().now();
    auto started = co_await testing::start_session(root, testing::params_for(kS1));
    EXPECT_TRUE(started.has_value());  // the session runs without a recording
    // The source starts first, its raw tap in the session's folder, and waits for a recorder.
    EXPECT_TRUE(f.world->source_args.at(0).recorder == std::nullopt);
    EXPECT_EQ(f.world->source_args.at(0).session_dir, f.dir.path() / "sessions" / kS1);
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->attempts_of("recorder").size() == 8; }));
    std::vector<async::Duration> offsets;
    for (auto at : f.world->attempts_of("recorder")) offsets.push_back(at - t0);
    EXPECT_THAT(offsets, ElementsAre(0ms, 5100ms, 5300ms, 5700ms, 10800ms, 11000ms, 11400ms, 16500ms));
    co_await testing::wait_until([&] { return f.world->recorder.has_value(); });
    co_await async::sleep(10ms);
    // The new recorder reaches the source, and its start offset grew with every attempt.
    const auto entries = f.world->entries();
    EXPECT_THAT(entries, ::testing::Contains("source SetRecorder some"));
    EXPECT_EQ(f.world->recorder_args.back().start_ms, 16500u);
    const auto errors = testing::session_errors(*f.runtime, kS1);
    EXPECT_THAT(errors, ElementsAre(::testing::StartsWith("audio_storage_unavailable: ")));
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
}

TEST(SessionSupervisor, RecorderThatEndsIsReportedRespawnedFiveSecondsLaterAndNamedAtTheStop) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    (void)co_await testing::start_session(root, testing::params_for(kS1));
    const auto ended = async::Clock::global().now();
    f.world->recorder->stop();
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->attempts_of("recorder").size() == 2; }));
    EXPECT_EQ(f.world->attempts_of("recorder").back() - ended, 5100ms);
    EXPECT_THAT(testing::session_errors(*f.runtime, kS1), ElementsAre("audio_storage_unavailable: Audio saving stopped"));
    co_await async::sleep(10ms);
    EXPECT_THAT(f.world->entries(), ::testing::IsSupersetOf({"source SetRecorder none", "source SetRecorder some"}));
    // Saving works again, but the recording has a gap: the stop says so.
    co_await testing::stop_session(root);
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    EXPECT_EQ(testing::inactive_events(*f.runtime).at(0).stop_reason, "audio_storage_unavailable: Audio saving stopped");
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
}

TEST(SessionSupervisor, StopEndsSourceThenListenerThenRecorder) {
  Fixture f;
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->listener.has_value(); }));
    co_await testing::stop_session(root);
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    EXPECT_EQ(testing::inactive_events(*f.runtime).at(0).stop_reason, std::nullopt);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  std::vector<std::string> stopped;
  for (auto& entry : f.world->entries()) {
    if (entry.starts_with("stopped ")) stopped.push_back(entry);
  }
  EXPECT_THAT(stopped, ElementsAre("stopped source", "stopped listener", "stopped recorder"));
  std::vector<std::string> reasons;
  for (auto& e : log.named("stopping_child")) reasons.push_back(testing::field(e, "child") + ":" + testing::field(e, "reason"));
  EXPECT_THAT(reasons, ElementsAre("source:session_stop", "listener:session_stop", "recorder:session_stop"));
}

TEST(SessionSupervisor, StopGivesSourceAndListenerThirtySecondsAndTheRecorderTwoMinutes) {
  Fixture f;
  testing::LogCapture log;
  {
    std::lock_guard lock(f.world->mutex);
    f.world->stop_delays["source"] = 1h;
    f.world->stop_delays["listener"] = 1h;
    f.world->stop_delays["recorder"] = 1h;
  }
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->listener.has_value(); }));
    const auto t0 = async::Clock::global().now();
    co_await testing::stop_session(root);
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    // Polled in 1 ms steps.
    EXPECT_GE(since(t0), 30s + 30s + 120s);
    EXPECT_LE(since(t0), 30s + 30s + 120s + 1ms);
    EXPECT_EQ(testing::inactive_events(*f.runtime).at(0).stop_reason,
              "audio_storage_unavailable: the recording did not close within 2 minutes");
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  std::vector<std::string> failed;
  for (auto& e : log.named("child_stop_and_wait_failed")) failed.push_back(testing::field(e, "child"));
  EXPECT_THAT(failed, ElementsAre("source", "listener"));
  EXPECT_TRUE(log.contains("recorder_stop_timed_out"));
  EXPECT_THAT(testing::session_errors(*f.runtime, kS1), ElementsAre(::testing::StartsWith("audio_storage_unavailable: ")));
}

TEST(SessionSupervisor, BatchSessionStartsRecorderAndDisabledSourceOnly) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    auto params = testing::params_for(kS1, TranscriptionMode::live);  // asks for live, no listener exists
    (void)co_await testing::start_session(root, params);
    co_await async::sleep(10ms);
    CaptureConfigUpdate update{kS1, {}, {"h1"}, std::nullopt, {}};
    co_await testing::update_config(root, update);
    co_await async::sleep(10ms);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_TRUE(f.world->attempts_of("listener").empty());
  ASSERT_EQ(f.world->source_args.size(), 1u);
  EXPECT_EQ(f.world->source_args[0].listener.kind, ListenerTargetKind::Disabled);
  EXPECT_EQ(f.world->source_args[0].session_dir, f.dir.path() / "sessions" / kS1);
  EXPECT_EQ(f.world->source_args[0].name, "source_" + kS1);
  EXPECT_EQ(f.world->recorder_args.at(0).name, "recorder_actor_" + kS1);
  auto lifecycle = f.runtime->lifecycle();
  auto* active = std::get_if<SessionActive>(&lifecycle.at(0));
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->requested_mode, TranscriptionMode::live);
  EXPECT_EQ(active->effective_mode, TranscriptionMode::batch);
}

TEST(SessionSupervisor, ConfigUpdatesReachTheListenerOrRefreshIt) {
  Fixture f;
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, true));
    auto params = testing::params_for(kS1, TranscriptionMode::live);
    (void)co_await testing::start_session(root, params);
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->listener.has_value(); }));
    co_await async::sleep(10s);
    // Same languages: one config message, no new listener.
    CaptureConfigUpdate same{kS1, params.languages, {"h1"}, std::nullopt, {}};
    co_await testing::update_config(root, same);
    // Another session's id: nothing.
    CaptureConfigUpdate other{kS2, {}, {}, std::nullopt, {}};
    co_await testing::update_config(root, other);
    co_await async::sleep(10ms);
    EXPECT_EQ(f.world->attempts_of("listener").size(), 1u);
    // Other languages: the old listener stops with "config_update" and a new one starts 2.5 s back.
    f.world->prepare_reply = 2.5;
    CaptureConfigUpdate german{kS1, {tessarin_interface::Language{tessarin_interface::LanguageCode::de, {}, {}, {}}},
                               {"h1"}, std::nullopt, {}};
    co_await testing::update_config(root, german);
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->attempts_of("listener").size() == 2; }));
    EXPECT_NEAR(f.world->listener_args.back().start_offset_secs.value_or(-1), 10.02 - 2.5, 0.05);
    EXPECT_EQ(f.world->listener_args.back().languages.at(0).iso639, tessarin_interface::LanguageCode::de);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  const auto entries = f.world->entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "listener ConfigUpdate"), 1);
  std::vector<std::string> reasons;
  for (auto& e : log.named("stopping_child")) reasons.push_back(testing::field(e, "child") + ":" + testing::field(e, "reason"));
  EXPECT_THAT(reasons, ::testing::Contains("listener:config_update"));
}

// A source that keeps the refresh request without answering: the supervisor gives up waiting after
// 500 ms, tells the source the target of its current state (the old listener already taken out), and
// starts the next listener as far back as the session's start, since nothing will be replayed.
TEST(SessionSupervisor, ASourceThatDoesNotAnswerTheRefreshGetsTheCurrentTargetAndNoReplay) {
  struct Case {
    const char* caller;
    int listener_start_failures;  // 1: the first listener does not start; its retry asks for the refresh
    const char* fallback_target;
  };
  for (const auto& c : std::vector<Case>{{"config update", 0, "Detached"}, {"listener retry", 1, "Disabled"}}) {
    Fixture f;
    f.world->prepare_reply = std::nullopt;
    f.world->start_failures["listener"] = c.listener_start_failures;
    testing::LogCapture log;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, true));
      const auto session_start = async::Clock::global().now();
      (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
      if (c.listener_start_failures == 0) {
        const bool listening = co_await testing::wait_until([&] { return f.world->listener.has_value(); });
        EXPECT_TRUE(listening);
        co_await async::sleep(10s);
        CaptureConfigUpdate german{
            kS1, {tessarin_interface::Language{tessarin_interface::LanguageCode::de, {}, {}, {}}}, {}, std::nullopt, {}};
        co_await testing::update_config(root, german);
      }
      const bool respawned =
          co_await testing::wait_until([&] { return f.world->attempts_of("listener").size() == 2; }, 5min);
      EXPECT_TRUE(respawned) << c.caller;
      co_await async::sleep(10ms);
      const auto attempts = f.world->attempts_of("listener");
      EXPECT_NEAR(f.world->listener_args.back().start_offset_secs.value_or(-1),
                  std::chrono::duration<double>(attempts.back() - session_start).count(), 0.05)
          << c.caller;
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    const auto entries = f.world->entries();
    const auto prepare = std::find(entries.begin(), entries.end(), "source PrepareListenerRefresh");
    ASSERT_NE(prepare, entries.end()) << c.caller;
    ASSERT_NE(prepare + 1, entries.end()) << c.caller;
    EXPECT_EQ(*(prepare + 1), std::string("source SetListener ") + c.fallback_target) << c.caller;
    const auto times = f.world->entry_times();
    const auto asked = static_cast<std::size_t>(prepare - entries.begin());
    EXPECT_EQ(times.at(asked + 1) - times.at(asked), async::Duration(500ms)) << c.caller;
    // The next target the source hears of is the new listener.
    const auto next = std::find_if(prepare + 2, entries.end(),
                                   [](const std::string& e) { return e.starts_with("source SetListener"); });
    ASSERT_NE(next, entries.end()) << c.caller;
    EXPECT_EQ(*next, "source SetListener Attached") << c.caller;
    const auto warned = log.named("failed_to_prepare_listener_refresh");
    ASSERT_EQ(warned.size(), 1u) << c.caller;
    const actor::MessagingError timed_out{actor::MessagingError::Kind::timed_out};
    EXPECT_EQ(testing::field(warned[0], "error"), base::log::format_value(timed_out.to_string())) << c.caller;
  }
}

TEST(SessionSupervisor, ApiKeyNeverReachesTheLog) {
  Fixture f;
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, true));
    (void)co_await testing::start_session(root, testing::params_for(kS1, TranscriptionMode::live));
    EXPECT_TRUE(co_await testing::wait_until([&] { return f.world->listener.has_value(); }));
    auto supervisor = actor::where_is<SessionSupervisorMsg>(session_supervisor_name(kS1));
    (void)supervisor->cast(UpdateCredentials{ApiKey("sk-new-secret")});
    co_await testing::stop_session(root);
    co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); });
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_EQ(f.world->listener_args.at(0).api_key.reveal(), "sk-secret-value");
  EXPECT_EQ(f.world->listener_args.at(0).api_key.to_string(), "[redacted]");
  ASSERT_FALSE(log.all().empty());
  for (const auto& event : log.all()) {
    EXPECT_THAT(base::log::format_line(event), ::testing::Not(::testing::HasSubstr("secret"))) << event.name;
  }
}

}  // namespace
}  // namespace listener_core

namespace listener_core {
namespace {

TEST(SessionSupervisor, SessionThatDoesNotKeepItsAudioDeletesItAfterTheStop) {
  for (const std::optional<bool> retain : {std::optional<bool>(false), std::optional<bool>(), std::optional<bool>(true)}) {
    Fixture f;
    f.dir.write_file("sessions/" + kS1 + "/audio.mp3", "x");
    f.dir.write_file("sessions/" + kS1 + "/audio-recovery/1-2-3-4.mp3", "x");
    f.dir.write_file("sessions/" + kS1 + "/notes.md", "x");
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
      auto params = testing::params_for(kS1);
      params.retain_audio = retain;
      (void)co_await testing::start_session(root, params);
      co_await testing::stop_session(root);
      EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    const bool kept = retain.value_or(true);
    EXPECT_EQ(std::filesystem::exists(f.dir.path() / "sessions" / kS1 / "audio.mp3"), kept);
    EXPECT_EQ(std::filesystem::exists(f.dir.path() / "sessions" / kS1 / "audio-recovery"), kept);
    EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "sessions" / kS1 / "notes.md"));
    EXPECT_TRUE(testing::session_errors(*f.runtime, kS1).empty());
    // The source is given a session folder only while the audio is kept.
    EXPECT_EQ(f.world->source_args.at(0).session_dir.has_value(), kept);
  }
}

}  // namespace
}  // namespace listener_core
