// Session ids, session directories, the stop notice and the crash-report scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <test-support/temp_dir.hpp>

#include "fakes.hpp"
#include "listener-core/session/lifecycle.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherUuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One rule for every id that names a folder: the four UUID text forms, nothing else.
TEST(SessionId, OnlyUuidTextFormsAreAccepted) {
  for (std::string id : {std::string(kUuid), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                         std::string("0f8fad5bd9cb469fa16570867728950e"), std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                         std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    EXPECT_TRUE(is_valid_session_id(id)) << id;
  }
  for (std::string id : {std::string(""), std::string("s1"), std::string("ok_id-2"), std::string(64, 'a'),
                         std::string("../x"), std::string(".."), std::string("."), std::string("a/b"), std::string("a\\b"),
                         std::string(kUuid) + "/..", std::string("caf\xc3\xa9"), std::string(kUuid) + std::string("\0", 1)}) {
    EXPECT_FALSE(is_valid_session_id(id)) << id;
  }
}

TEST(FindSessionDir, SearchesPlainFoldersButNotOtherSessions) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions / "direct");
  fs::create_directories(sessions / "team" / "2024" / "nested");
  fs::create_directories(sessions / kOtherUuid / "hidden");
  fs::create_directories(sessions / "plain-file-parent");
  tmp.write_file("sessions/plain-file-parent/as-file", "not a directory");
  EXPECT_EQ(find_session_dir(sessions, "direct"), sessions / "direct");
  EXPECT_EQ(find_session_dir(sessions, "nested"), sessions / "team" / "2024" / "nested");
  EXPECT_EQ(find_session_dir(sessions, kOtherUuid), sessions / kOtherUuid);
  EXPECT_EQ(find_session_dir(sessions, "hidden"), std::nullopt);  // inside another session
  EXPECT_EQ(find_session_dir(sessions, "as-file"), std::nullopt);
  EXPECT_EQ(find_session_dir(sessions, "Direct"), std::nullopt);
  EXPECT_EQ(find_session_dir(tmp.path() / "missing", "direct"), std::nullopt);
  EXPECT_EQ(resolve_session_dir(sessions, kUuid), sessions / kUuid);  // not found: the direct path
}

TEST(FindSessionDir, NeverFollowsSymlinks) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions / "a");
  fs::create_directories(tmp.path() / "outside" / "s1");
  fs::create_symlink(sessions, sessions / "a" / "loop");             // a loop back to the root
  fs::create_symlink(sessions / "a", sessions / "a" / "self");        // and one to itself
  fs::create_symlink(tmp.path() / "outside", sessions / "elsewhere");  // out of the tree
  EXPECT_EQ(find_session_dir(sessions, "s1"), std::nullopt);
  EXPECT_EQ(find_session_dir(sessions, "nothing"), std::nullopt);
  // A session directory that is itself a link out of the tree is refused, not used.
  fs::create_symlink(tmp.path() / "outside" / "s1", sessions / kUuid);
  EXPECT_EQ(find_session_dir(sessions, kUuid), std::nullopt);
  EXPECT_EQ(resolve_session_dir(sessions, kUuid), std::nullopt);
}

// The commands' way in: the folder is opened below "sessions" with no link followed, wherever the
// link sits (the session folder, a plain folder above it) and wherever it points.
TEST(OpenSessionDir, OpensFoundOrDirectFoldersAndNoLink) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions / "team" / kOtherUuid);
  fs::create_directories(tmp.path() / "outside" / kUuid);
  EXPECT_EQ(open_session_dir(sessions, kOtherUuid)->path(), sessions / "team" / kOtherUuid);
  EXPECT_TRUE(open_session_dir(sessions, kUuid).error().is_not_found());
  EXPECT_EQ(open_session_dir(sessions, "../outside").error().to_string(), "Invalid session ID");
  auto made = open_session_dir(sessions, kUuid, storage::Missing::create);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(sessions / kUuid));
  fs::remove(sessions / kUuid);

  fs::create_symlink(tmp.path() / "outside" / kUuid, sessions / kUuid);
  for (auto missing : {storage::Missing::fail, storage::Missing::create}) {
    auto linked = open_session_dir(sessions, kUuid, missing);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, std::errc::too_many_symbolic_link_levels);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outside" / kUuid));
}

TEST(FindSessionDir, SkipsANameThatIsNotUtf8) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions / "bad\xff" / kUuid);
  fs::create_directories(sessions / "good" / kUuid);
  EXPECT_EQ(find_session_dir(sessions, kUuid), sessions / "good" / kUuid);
}

TEST(ResolveSessionDir, PathsNeverLeaveTheSessionsDirectory) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  fs::create_directories(sessions);
  EXPECT_EQ(resolve_session_dir(sessions, "../x"), std::nullopt);
  EXPECT_EQ(resolve_session_dir(sessions, ".."), std::nullopt);
  EXPECT_EQ(resolve_session_dir(sessions, ""), std::nullopt);
  EXPECT_EQ(resolve_session_dir(sessions, kUuid), sessions / kUuid);
  EXPECT_TRUE(path_is_under(sessions, sessions / "s1" / "audio.mp3"));
  EXPECT_FALSE(path_is_under(sessions, sessions));
  EXPECT_FALSE(path_is_under(sessions, sessions / ".." / "x"));
  EXPECT_FALSE(path_is_under(sessions, tmp.path() / "sessions-other"));
}

TEST(FindSessionAudio, PrefersMp3ThenWavThenOgg) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  const std::string s1 = kUuid, s2 = kOtherUuid, s3 = testing::kS1;
  tmp.write_file("sessions/folder/" + s1 + "/audio.wav", "w");
  tmp.write_file("sessions/folder/" + s1 + "/audio.mp3", "m");
  tmp.write_file("sessions/" + s2 + "/audio.ogg", "o");
  tmp.write_file("sessions/" + s2 + "/audio.wav", "w");
  fs::create_directories(sessions / s3);
  EXPECT_EQ(find_session_audio(sessions, s1), sessions / "folder" / s1 / "audio.mp3");
  EXPECT_EQ(find_session_audio(sessions, s2), sessions / s2 / "audio.wav");
  EXPECT_EQ(find_session_audio(sessions, s3), std::nullopt);
  EXPECT_EQ(find_session_audio(sessions, "../sessions/" + s2), std::nullopt);
}

class FakeScope : public CrashScope {
 public:
  void set_tag(std::string key, std::string value) override { tags[key] = value; }
  void remove_tag(const std::string& key) override { tags.erase(key); }
  void set_context(std::string key, std::map<std::string, ContextValue> values) override { contexts[key] = values; }
  void remove_context(const std::string& key) override { contexts.erase(key); }
  std::map<std::string, std::string> tags;
  std::map<std::string, std::map<std::string, ContextValue>> contexts;
};

TEST(CrashScopeTags, SetAndClearedWithoutTheApiKey) {
  auto scope = std::make_shared<FakeScope>();
  auto previous = bind_crash_scope(scope);
  auto params = testing::params_for("s1", TranscriptionMode::live);
  params.onboarding = true;
  params.languages.push_back(tessarin_interface::Language{tessarin_interface::LanguageCode::zh, "Hant", "TW", {}});
  set_session_scope_tags(params);
  EXPECT_EQ(scope->tags["corvane.session.id"], "s1");
  EXPECT_EQ(scope->tags["corvane.session.type"], "onboarding");
  auto& context = scope->contexts["corvane.session"];
  EXPECT_EQ(std::get<std::string>(context["corvane.session.transcription_mode"]), "Live");
  EXPECT_EQ(std::get<bool>(context["corvane.session.onboarding"]), true);
  EXPECT_EQ(std::get<std::string>(context["corvane.gen_ai.request.model"]), "nova-3");
  EXPECT_EQ(std::get<std::string>(context["corvane.session.language_codes"]), "[en, zh-Hant-TW]");
  for (auto& [key, value] : context) {
    if (auto* text = std::get_if<std::string>(&value)) { EXPECT_EQ(text->find("secret"), std::string::npos); }
  }
  clear_session_scope_tags();
  EXPECT_TRUE(scope->tags.empty());
  EXPECT_TRUE(scope->contexts.empty());
  bind_crash_scope(previous);
  set_session_scope_tags(params);  // unbound: nothing happens
}

TEST(LogSessionStopped, ReportsAudioPathAndReason) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  tmp.write_file("sessions/" + std::string(kUuid) + "/audio.mp3", "m");
  RecordingRuntime runtime(tmp.path());
  testing::LogCapture log;
  log_session_stopped(runtime, sessions, kUuid, "restart_limit_exceeded", false);
  log_session_stopped(runtime, sessions, kOtherUuid, std::nullopt, true);
  const auto events = testing::inactive_events(runtime);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].audio_path, (sessions / kUuid / "audio.mp3").string());
  EXPECT_EQ(events[0].stop_reason, "restart_limit_exceeded");
  EXPECT_EQ(events[1].audio_path, std::nullopt);
  const auto logged = log.named("session_stopped");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(testing::field(logged[0], "corvane.session.stop_reason"), "restart_limit_exceeded");
  EXPECT_EQ(testing::field(logged[1], "corvane.session.stop_reason"), "<absent>");
}

}  // namespace
}  // namespace listener_core
