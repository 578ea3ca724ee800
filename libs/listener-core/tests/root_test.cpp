// The root actor's session bookkeeping with scripted children on the paused clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <async/testing.hpp>
#include <test-support/scoped_env.hpp>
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
using ::testing::UnorderedElementsAre;

struct Fixture {
  test_support::TempDir dir;
  std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>(dir.path());
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
};

TEST(RootActor, OneActiveSessionAndAnyNumberFinalizing) {
  Fixture f;
  testing::LogCapture log;
  f.world->stop_delays["recorder"] = 10s;  // keeps a stopped session finalizing for a while
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    EXPECT_TRUE((co_await testing::start_session(root, testing::params_for(kS1))).has_value());
    EXPECT_EQ(co_await testing::start_session(root, testing::params_for(kS2)),
              std::unexpected(StartSessionError::SessionActive));
    co_await testing::stop_session(root);
    co_await async::sleep(1s);
    EXPECT_EQ(co_await testing::start_session(root, testing::params_for(kS1)),
              std::unexpected(StartSessionError::SessionActive));
    EXPECT_TRUE((co_await testing::start_session(root, testing::params_for(kS2))).has_value());
    auto snap = co_await testing::snapshot(root);
    EXPECT_EQ(snap.state, RootCaptureState::Active);
    EXPECT_EQ(snap.active_session_id, kS2);
    EXPECT_THAT(snap.finalizing_session_ids, ElementsAre(kS1));
    co_await testing::stop_session(root);
    EXPECT_EQ((co_await testing::snapshot(root)).state, RootCaptureState::Finalizing);
    EXPECT_TRUE(co_await testing::wait_until([&] { return testing::inactive_events(*f.runtime).size() == 2; }));
    snap = co_await testing::snapshot(root);
    EXPECT_EQ(snap.state, RootCaptureState::Inactive);
    EXPECT_TRUE(snap.finalizing_session_ids.empty());
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_TRUE(log.contains("session_already_running"));
  EXPECT_TRUE(log.contains("session_is_still_finalizing"));
  std::vector<std::string> kinds;
  for (auto& event : f.runtime->lifecycle()) {
    std::visit([&](auto& e) {
      using E = std::decay_t<decltype(e)>;
      const char* kind = std::is_same_v<E, SessionActive> ? "Active" : std::is_same_v<E, SessionFinalizing> ? "Finalizing" : "Inactive";
      kinds.push_back(std::string(kind) + " " + e.session_id);
    }, event);
  }
  EXPECT_THAT(kinds, ElementsAre("Active " + kS1, "Finalizing " + kS1, "Active " + kS2, "Finalizing " + kS2, "Inactive " + kS1,
                                   "Inactive " + kS2));
}

TEST(RootActor, StopWithoutSessionAndForeignConfigUpdatesDoNothing) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    co_await testing::stop_session(root);
    CaptureConfigUpdate update{"s9", {}, {}, std::nullopt, {}};
    co_await testing::update_config(root, update);
    EXPECT_EQ((co_await testing::snapshot(root)).state, RootCaptureState::Inactive);
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_TRUE(f.runtime->lifecycle().empty());
}

TEST(RootActor, RefusedStarts) {
  struct Case {
    const char* name;
    std::string session_id;
    bool base_dir_fails;
    int source_failures;
    StartSessionError error;
    std::optional<std::string> open_error = std::nullopt;
  };
  const std::vector<Case> cases{
      {"path in the id", "../x", false, 0, StartSessionError::StartFailed},
      {"separator in the id", "a/b", false, 0, StartSessionError::StartFailed},
      {"empty id", "", false, 0, StartSessionError::StartFailed},
      {"a plain name, not a UUID", "ok_id-2", false, 0, StartSessionError::StartFailed},
      {"a UUID with a path after it", kS1 + "/..", false, 0, StartSessionError::StartFailed},
      {"no base directory", kS1, true, 0, StartSessionError::SessionsDirUnavailable},
      {"source cannot start", kS1, false, 1, StartSessionError::StartFailed},
      {"no sound server", kS1, false, 0, StartSessionError(StartSessionError::CaptureOpenFailed, "sound_server_not_running"),
       "sound_server_not_running"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.base_dir_fails) f.runtime->set_base_dir(std::unexpected(std::string("no settings")));
    f.world->start_failures["source"] = c.source_failures;
    f.world->source_open_error = c.open_error;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
      EXPECT_EQ(co_await testing::start_session(root, testing::params_for(c.session_id)), std::unexpected(c.error))
          << c.name;
      co_await async::sleep(1s);
      EXPECT_EQ((co_await testing::snapshot(root)).state, RootCaptureState::Inactive) << c.name;
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    EXPECT_TRUE(f.runtime->lifecycle().empty()) << c.name;
    // The capture opens before the recorder starts: a session that does not start writes nothing.
    EXPECT_TRUE(f.world->attempts_of("recorder").empty()) << c.name;
  }
}

// Every UUID text form the chunk and export commands take starts a session, whose folder is named by
// the id exactly as passed, so those commands find it under the same id.
TEST(RootActor, EveryUuidTextFormStartsAndNamesTheFolderAsPassed) {
  for (const auto& id : {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("0f8fad5bd9cb469fa16570867728950e"),
                               std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                               std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    Fixture f;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
      EXPECT_TRUE((co_await testing::start_session(root, testing::params_for(id))).has_value()) << id;
      co_await root.stop_and_wait(std::nullopt, 1s);
    }());
    ASSERT_EQ(f.world->source_args.size(), 1u) << id;
    EXPECT_EQ(f.world->source_args[0].session_dir, f.dir.path() / "sessions" / id);
  }
}

TEST(RootActor, SessionThatEndsByItselfFreesTheActiveSlot) {
  Fixture f;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    (void)co_await testing::start_session(root, testing::params_for(kS1));
    auto supervisor = actor::where_is(session_supervisor_name(kS1));
    supervisor->stop("listener_failure_test");
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    EXPECT_EQ((co_await testing::snapshot(root)).state, RootCaptureState::Inactive);
    EXPECT_TRUE((co_await testing::start_session(root, testing::params_for(kS2))).has_value());
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_EQ(testing::inactive_events(*f.runtime).at(0).stop_reason, "listener_failure_test");
  // Stopped without the Stop message, the supervisor still stops its children in order.
  std::vector<std::string> stopped;
  for (auto& entry : f.world->entries()) {
    if (entry.starts_with("stopped ")) stopped.push_back(entry);
  }
  EXPECT_THAT(std::vector<std::string>(stopped.begin(), stopped.begin() + 2), ElementsAre("stopped source", "stopped recorder"));
}

TEST(RootActor, EndedSessionIsLookedForInTheTempDirectoryWhenTheBaseDirectoryIsGone) {
  Fixture f;
  std::filesystem::create_directories(f.dir.path() / "tmp");
  test_support::ScopedEnv env;
  env.set("TMPDIR", (f.dir.path() / "tmp").string());
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(f.runtime, testing::make_children(f.world, false));
    (void)co_await testing::start_session(root, testing::params_for(kS1));
    f.dir.write_file("sessions/" + kS1 + "/audio.mp3", "m");
    f.runtime->set_base_dir(std::unexpected(std::string("gone")));
    co_await testing::stop_session(root);
    EXPECT_TRUE(co_await testing::wait_until([&] { return !testing::inactive_events(*f.runtime).empty(); }));
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_EQ(testing::inactive_events(*f.runtime).at(0).audio_path, std::nullopt);
}

}  // namespace
}  // namespace listener_core
