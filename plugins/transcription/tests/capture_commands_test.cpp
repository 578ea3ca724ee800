// The capture and microphone commands against a scripted root (and source) actor on the paused clock.
#include "transcription-plugin/capture_commands.hpp"
#include "transcription-plugin/microphone_commands.hpp"

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <async/testing.hpp>
#include <listener-core/root/root.hpp>
#include <listener-core/session/supervisor.hpp>

#include <gtest/gtest.h>

#include <array>
#include <mutex>

namespace transcription_plugin {
namespace {

namespace lc = listener_core;
using namespace std::chrono_literals;

// What the fake root answers, and what it received.
struct Script {
  std::mutex mutex;
  std::optional<std::expected<void, lc::StartSessionError>> start_reply = std::expected<void, lc::StartSessionError>{};
  async::Duration query_delay{};
  lc::RootSnapshot snapshot;
  std::vector<std::string> received;
  std::optional<lc::SessionParams> started;
  std::optional<lc::CaptureConfigUpdate> updated;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(what));
  }
};

struct FakeRoot : actor::Actor<lc::RootMsg, std::shared_ptr<Script>, std::shared_ptr<Script>> {
  async::Task<actor::Result<std::shared_ptr<Script>>> on_start(lc::RootRef, std::shared_ptr<Script> script) override {
    co_return script;
  }
  async::Task<actor::Result<>> handle(lc::RootRef, lc::RootMsg message, std::shared_ptr<Script>& script) override {
    if (auto* start = std::get_if<lc::StartSession>(&message)) {
      script->note("start");
      script->started = start->params;
      if (script->start_reply) (void)std::move(start->reply).send(*script->start_reply);
    } else if (auto* stop = std::get_if<lc::StopSession>(&message)) {
      script->note("stop");
      (void)std::move(stop->reply).send(std::monostate{});
    } else if (auto* update = std::get_if<lc::UpdateSessionConfig>(&message)) {
      script->note("update");
      script->updated = update->update;
      (void)std::move(update->reply).send(std::monostate{});
    } else if (auto* state = std::get_if<lc::GetState>(&message)) {
      script->note("state");
      co_await async::sleep(script->query_delay);
      (void)std::move(state->reply).send(script->snapshot.state);
    } else if (auto* snapshot = std::get_if<lc::GetSnapshot>(&message)) {
      script->note("snapshot");
      co_await async::sleep(script->query_delay);
      (void)std::move(snapshot->reply).send(script->snapshot);
    }
    co_return actor::Result<>{};
  }
};

async::Task<lc::RootRef> spawn_fake_root(std::shared_ptr<Script> script) {
  auto spawn = actor::spawn(lc::root_actor_name(), FakeRoot{}, std::move(script));
  auto spawned = co_await std::move(spawn);
  if (!spawned) throw std::runtime_error(spawned.error().to_string());
  co_return spawned->actor;
}

CaptureParams params(std::string id) {
  CaptureParams p;
  p.session_id = std::move(id);
  p.api_key = "secret";
  return p;
}

TEST(CaptureCommandsTest, WithoutRootActor) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto start = start_capture(params("s1"));
    auto started = co_await std::move(start);
    EXPECT_EQ(started.error().to_string(), "actor not found listener_root_actor");
    auto state = co_await get_capture_state();
    EXPECT_EQ(state, CaptureState::inactive);
    auto query = get_capture_snapshot(std::nullopt);
    auto snapshot = co_await std::move(query);
    EXPECT_EQ(snapshot.error().to_string(), "actor not found listener_root_actor");
    co_await stop_capture_session();
    auto update = update_capture_config(CaptureConfigUpdate{});
    co_await std::move(update);
  }());
}

TEST(CaptureCommandsTest, StartOutcomes) {
  using E = lc::StartSessionError;
  const std::vector<std::pair<std::optional<std::expected<void, E>>, std::string>> cases = {
      {std::expected<void, E>{}, ""},
      {std::unexpected(E::SessionActive), "session already running"},
      {std::unexpected(E::SessionsDirUnavailable), "start session failed"},
      {std::unexpected(E::StartFailed), "start session failed"},
      {std::nullopt, "start session failed"},  // the reply port is dropped unanswered
  };
  for (const auto& [reply, text] : cases) {
    auto script = std::make_shared<Script>();
    script->start_reply = reply;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      auto start = start_capture(params("s1"));
      auto started = co_await std::move(start);
      EXPECT_EQ(started ? "" : started.error().to_string(), text);
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    ASSERT_TRUE(script->started);
    EXPECT_EQ(script->started->transcription_mode, lc::TranscriptionMode::live);
    EXPECT_EQ(script->started->api_key.reveal(), "secret");
  }
}

TEST(CaptureCommandsTest, QueriesGiveUpAfterTheirLimit) {
  const std::vector<std::pair<async::Duration, bool>> cases = {{99ms, true}, {150ms, false}};
  for (const auto& [delay, answered] : cases) {
    auto script = std::make_shared<Script>();
    script->query_delay = delay;
    script->snapshot.state = lc::RootCaptureState::Active;
    script->snapshot.active_session_id = "s1";
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      const auto before = async::Clock::global().now();
      auto state = co_await get_capture_state();
      EXPECT_EQ(state, answered ? CaptureState::active : CaptureState::inactive);
      EXPECT_LE(async::Clock::global().now() - before, 100ms);
      auto query = get_capture_snapshot(std::nullopt);
      auto snapshot = co_await std::move(query);
      EXPECT_EQ(snapshot.has_value(), answered);
      if (!snapshot) {
        EXPECT_EQ(snapshot.error().to_string(), "capture snapshot unavailable");
      }
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
  }
}

TEST(CaptureCommandsTest, SnapshotTakesTheLiveSessionsEntry) {
  struct Case {
    std::optional<std::string> active;
    std::vector<std::string> finalizing;
    bool stored;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, false,
       R"({"state":"inactive","activeSessionId":null,"finalizingSessionIds":[],"requestedLiveTranscription":null,"liveTranscriptionActive":null})"},
      {"s1", {"s0"}, true,
       R"({"state":"active","activeSessionId":"s1","finalizingSessionIds":["s0"],"requestedLiveTranscription":true,"liveTranscriptionActive":false,"liveSegmentsSessionId":"s1","liveSegments":[]})"},
      {"s2", {}, true,
       R"({"state":"active","activeSessionId":"s2","finalizingSessionIds":[],"requestedLiveTranscription":null,"liveTranscriptionActive":null,"liveSegmentsSessionId":"s2","liveSegments":[]})"},
      {std::nullopt, {"s1", "s0"}, true,
       R"({"state":"finalizing","activeSessionId":null,"finalizingSessionIds":["s1","s0"],"requestedLiveTranscription":true,"liveTranscriptionActive":false,"liveSegmentsSessionId":"s1","liveSegments":[]})"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->snapshot.active_session_id = c.active;
    script->snapshot.finalizing_session_ids = c.finalizing;
    script->snapshot.state = c.active ? lc::RootCaptureState::Active
                             : c.finalizing.empty() ? lc::RootCaptureState::Inactive
                                                    : lc::RootCaptureState::Finalizing;
    LiveTranscriptStore store;
    store.record_started("s1", true, false);
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      auto query = get_capture_snapshot(store);
      auto snapshot = co_await std::move(query);
      EXPECT_EQ(json::to_text(*snapshot), c.expected);
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
  }
}

TEST(CaptureCommandsTest, StopEndsTheRecoveryRunBeforeTheSession) {
  const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
      {"s1", {"snapshot", "batch s1:recovery", "stop"}}, {std::nullopt, {"snapshot", "stop"}}};
  for (const auto& [active, expected] : cases) {
    auto script = std::make_shared<Script>();
    script->snapshot.active_session_id = active;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      std::function<void(const std::string&)> stop_batch = [&](const std::string& id) { script->note("batch " + id); };
      auto stopping = stop_capture(std::nullopt, std::move(stop_batch));
      co_await std::move(stopping);
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    EXPECT_EQ(script->received, expected);
  }
}

TEST(CaptureCommandsTest, UpdateAndStopReachTheRoot) {
  auto script = std::make_shared<Script>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await spawn_fake_root(script);
    CaptureConfigUpdate update;
    update.session_id = "s1";
    update.participant_human_ids = {"h1"};
    auto updating = update_capture_config(update);
    co_await std::move(updating);
    co_await stop_capture_session();
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_EQ(script->received, (std::vector<std::string>{"update", "stop"}));
  ASSERT_TRUE(script->updated);
  EXPECT_EQ(script->updated->participant_human_ids, std::vector<std::string>{"h1"});
}

struct FakeSupervisor : actor::Actor<lc::SessionSupervisorMsg, std::shared_ptr<std::string>, std::shared_ptr<std::string>> {
  async::Task<actor::Result<std::shared_ptr<std::string>>> on_start(lc::SupervisorRef,
                                                                    std::shared_ptr<std::string> key) override {
    co_return key;
  }
  async::Task<actor::Result<>> handle(lc::SupervisorRef, lc::SessionSupervisorMsg message,
                                      std::shared_ptr<std::string>& key) override {
    if (auto* update = std::get_if<lc::UpdateCredentials>(&message))
      *key += update->api_key.reveal() + "@" + update->base_url.value_or("-") + " ";
    co_return actor::Result<>{};
  }
};

TEST(CaptureCommandsTest, CredentialsGoToTheRunningSupervisor) {
  auto key = std::make_shared<std::string>();
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_EQ(update_capture_credentials("s1", "k").error(), "Capture is not active");
    auto spawn = actor::spawn(lc::session_supervisor_name("s1"), FakeSupervisor{}, key);
    auto spawned = co_await std::move(spawn);
    EXPECT_TRUE(update_capture_credentials("s1", "new-key").has_value());
    EXPECT_TRUE(update_capture_credentials("s1", "", "http://127.0.0.1:8123").has_value());
    co_await async::sleep(1ms);
    co_await spawned->actor.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_EQ(*key, "new-key@- @http://127.0.0.1:8123 ");
}

TEST(CaptureCommandsTest, TrayHearsTheEndUnlessActiveAndClearsAttentionOnceNothingFinalizes) {
  // The root's state after a stop -> how the tray is told the capture ended (none: not told).
  const std::vector<std::pair<std::optional<lc::RootCaptureState>, std::optional<bool>>> cases = {
      {lc::RootCaptureState::Active, std::nullopt},
      {lc::RootCaptureState::Finalizing, false},
      {lc::RootCaptureState::Inactive, true},
      {std::nullopt, true},  // no root actor
  };
  for (const auto& [state, cleared] : cases) {
    std::vector<bool> ended;
    async::testing::run_paused([&]() -> async::Task<void> {
      std::optional<lc::RootRef> root;
      if (state) {
        auto script = std::make_shared<Script>();
        script->snapshot.state = *state;
        root.emplace(co_await spawn_fake_root(script));
      }
      auto reconciling = reconcile_capture_indicators([&](bool clear_attention) { ended.push_back(clear_attention); });
      co_await std::move(reconciling);
      if (root) co_await root->stop_and_wait(std::nullopt, 1s);
    }());
    if (cleared) EXPECT_EQ(ended, std::vector<bool>{*cleared});
    else EXPECT_TRUE(ended.empty());
  }
}

// A session's source: holds the mute flag and the current device, answers after `delay`.
struct SourceScript {
  bool muted = false;
  std::optional<std::string> device;
  async::Duration delay{};
  int mute_messages = 0;
};

struct FakeSource : actor::Actor<lc::SourceMsg, std::shared_ptr<SourceScript>, std::shared_ptr<SourceScript>> {
  async::Task<actor::Result<std::shared_ptr<SourceScript>>> on_start(lc::SourceRef,
                                                                     std::shared_ptr<SourceScript> script) override {
    co_return script;
  }
  async::Task<actor::Result<>> handle(lc::SourceRef, lc::SourceMsg message,
                                      std::shared_ptr<SourceScript>& script) override {
    if (auto* mute = std::get_if<lc::SetMicMute>(&message)) {
      ++script->mute_messages;
      script->muted = mute->muted;
    } else if (auto* get_mute = std::get_if<lc::GetMicMute>(&message)) {
      co_await async::sleep(script->delay);
      (void)std::move(get_mute->reply).send(script->muted);
    } else if (auto* get_device = std::get_if<lc::GetMicDevice>(&message)) {
      co_await async::sleep(script->delay);
      (void)std::move(get_device->reply).send(script->device);
    }
    co_return actor::Result<>{};
  }
};

async::Task<lc::SourceRef> spawn_fake_source(std::string name, std::shared_ptr<SourceScript> script) {
  auto spawn = actor::spawn(std::move(name), FakeSource{}, std::move(script));
  auto spawned = co_await std::move(spawn);
  if (!spawned) throw std::runtime_error(spawned.error().to_string());
  co_return spawned->actor;
}

std::string device_answer(const std::expected<std::optional<std::string>, CaptureSessionError>& device) {
  if (!device) return "error: " + device.error().to_string();
  return device->value_or("null");
}

TEST(MicrophoneCommandsTest, WithoutAReachableSourceNothingIsTouched) {
  struct Case {
    std::string what;
    bool root;
    async::Duration root_delay;
    lc::RootCaptureState state;
    std::optional<std::string> active;
  };
  const std::vector<Case> cases = {
      {"no root", false, {}, lc::RootCaptureState::Inactive, std::nullopt},
      {"slow root", true, 150ms, lc::RootCaptureState::Active, "s1"},
      {"no session", true, {}, lc::RootCaptureState::Inactive, std::nullopt},
      {"only finalizing", true, {}, lc::RootCaptureState::Finalizing, std::nullopt},
      {"no source for the active session", true, {}, lc::RootCaptureState::Active, "s2"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->query_delay = c.root_delay;
    script->snapshot.state = c.state;
    script->snapshot.active_session_id = c.active;
    if (c.state == lc::RootCaptureState::Finalizing) script->snapshot.finalizing_session_ids = {"s1"};
    auto source_script = std::make_shared<SourceScript>();
    source_script->device = "USB Mic";
    async::testing::run_paused([&]() -> async::Task<void> {
      std::optional<lc::RootRef> root;
      if (c.root) root = co_await spawn_fake_root(script);
      auto source = co_await spawn_fake_source(lc::source_name("s1"), source_script);
      auto device = co_await get_current_microphone_device();
      EXPECT_EQ(device_answer(device), "error: actor not found active source") << c.what;
      co_await set_mic_muted(true);
      const bool muted = co_await get_mic_muted();
      EXPECT_FALSE(muted) << c.what;
      co_await async::sleep(1s);
      co_await source.stop_and_wait(std::nullopt, 1s);
      if (root) co_await root->stop_and_wait(std::nullopt, 1s);
    }());
    EXPECT_EQ(source_script->mute_messages, 0) << c.what;
  }
}

TEST(MicrophoneCommandsTest, MuteAndDeviceOfTheRunningSession) {
  for (const auto& device : std::vector<std::optional<std::string>>{std::nullopt, "USB Mic"}) {
    auto script = std::make_shared<Script>();
    script->snapshot.state = lc::RootCaptureState::Active;
    script->snapshot.active_session_id = "s1";
    auto source_script = std::make_shared<SourceScript>();
    source_script->device = device;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      auto source = co_await spawn_fake_source(lc::source_name("s1"), source_script);
      // The default input is reported as null, never as the default device's name.
      auto current = co_await get_current_microphone_device();
      EXPECT_EQ(device_answer(current), device.value_or("null"));
      const std::array<bool, 3> flags = {true, false, true};
      for (bool muted : flags) {
        co_await set_mic_muted(muted);
        const bool answered = co_await get_mic_muted();
        EXPECT_EQ(answered, muted);
      }
      co_await source.stop_and_wait(std::nullopt, 1s);
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
  }
}

TEST(MicrophoneCommandsTest, SlowSourceAnswersAsAbsentWithinTheLimits) {
  struct Case {
    async::Duration delay;
    bool muted_answer;
    std::string device_answer;
  };
  const std::vector<Case> cases = {{99ms, true, "USB Mic"}, {150ms, false, "USB Mic"}, {600ms, false, "null"}};
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    script->snapshot.state = lc::RootCaptureState::Active;
    script->snapshot.active_session_id = "s1";
    auto source_script = std::make_shared<SourceScript>();
    source_script->muted = true;
    source_script->device = "USB Mic";
    source_script->delay = c.delay;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await spawn_fake_root(script);
      auto source = co_await spawn_fake_source(lc::source_name("s1"), source_script);
      auto before = async::Clock::global().now();
      const bool muted = co_await get_mic_muted();
      EXPECT_EQ(muted, c.muted_answer);
      EXPECT_LE(async::Clock::global().now() - before, 100ms);
      co_await async::sleep(1s);  // the source works off the abandoned request
      before = async::Clock::global().now();
      auto device = co_await get_current_microphone_device();
      EXPECT_EQ(device_answer(device), c.device_answer);
      EXPECT_LE(async::Clock::global().now() - before, 500ms);
      co_await async::sleep(1s);
      co_await source.stop_and_wait(std::nullopt, 1s);
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
  }
}

}  // namespace
}  // namespace transcription_plugin
