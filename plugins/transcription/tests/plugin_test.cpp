// The plugin through the bridge: dispatch, argument texts and the commands that need no session.
#include "transcription-plugin/plugin.hpp"
#include "transcription-plugin/batch_records.hpp"
#include "transcription-plugin/capture_commands.hpp"
#include "transcription-plugin/subtitles.hpp"

#include <host/picked_files.hpp>
#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace transcription_plugin {
namespace {

using plugin_testing::rejected;
using plugin_testing::resolved;

constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Lists whatever the test puts in `names`, in that order.
struct ListedMicrophones : listener_core::AudioProvider {
  std::vector<std::string> names;
  std::vector<std::string> list_mic_devices() override { return names; }
};

struct Fixture {
  test_support::TempDir vault;
  std::shared_ptr<ListedMicrophones> microphones = std::make_shared<ListedMicrophones>();
  host::Plugin plugin = init_transcription_plugin();
  plugin_testing::PluginTestApp app{plugins()};

  std::vector<host::Plugin> plugins() {
    host::Plugin settings;
    settings.name = "settings-stand-in";
    settings.setup = [base = vault.path(), microphones = microphones](host::AppHandle app) -> std::expected<void, host::Error> {
      app.manage(settings_plugin::StartupSnapshot{base});
      app.manage(std::shared_ptr<listener_core::AudioProvider>(microphones));
      return {};
    };
    std::vector<host::Plugin> out;
    out.push_back(std::move(settings));
    out.push_back(init_transcription_plugin());
    return out;
  }
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return app.call(plugin, command, std::move(args));
  }
};

TEST(TranscriptionPluginTest, DispatchAndArgumentTexts) {
  Fixture f;
  EXPECT_EQ(f.call("Stop_capture"), nlohmann::json({{"type", "unhandled"}}));
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"start_transcription", {{"params", nullptr}},
       "invalid args `params` for command `start_transcription`: invalid type: null, expected struct TranscriptionParams"},
      {"stop_transcription", nlohmann::json::object(),
       "invalid args `sessionId` for command `stop_transcription`: command stop_transcription missing required key "
       "sessionId"},
      {"stop_transcription", {{"session_id", "s"}},
       "invalid args `sessionId` for command `stop_transcription`: command stop_transcription missing required key "
       "sessionId"},
      {"set_media_pause_enabled", {{"enabled", "yes"}},
       R"(invalid args `enabled` for command `set_media_pause_enabled`: invalid type: string "yes", expected a boolean)"},
      {"start_capture", {{"params", nullptr}},
       "invalid args `params` for command `start_capture`: invalid type: null, expected struct CaptureParams"},
      {"start_capture", {{"params", {{"languages", nlohmann::json::array()}}}},
       "invalid args `params` for command `start_capture`: missing field `session_id`"},
      {"start_capture", {{"params", nlohmann::json::array({"s1"})}},
       "invalid args `params` for command `start_capture`: invalid length 2, expected struct CaptureParams with 12 elements"},
      {"update_capture_config", {{"update", {{"session_id", "s1"}}}},
       "invalid args `update` for command `update_capture_config`: missing field `languages`"},
      {"set_mic_muted", nlohmann::json::object(),
       "invalid args `muted` for command `set_mic_muted`: command set_mic_muted missing required key muted"},
      {"set_mic_muted", {{"muted", "true"}},
       R"(invalid args `muted` for command `set_mic_muted`: invalid type: string "true", expected a boolean)"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.command, c.args);
    EXPECT_EQ(answer, rejected(c.error)) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(f.call("stop_transcription", {{"sessionId", "nothing"}, {"extra", 1}}), resolved(nullptr));
}

TEST(TranscriptionPluginTest, CaptureWithoutAudioActorsFailsToStartAndLeavesNothingRunning) {
  Fixture f;
  const nlohmann::json params = {{"session_id", kUuid}, {"languages", nlohmann::json::array()},
                                 {"keywords", nlohmann::json::array()}, {"onboarding", false},
                                 {"model", ""}, {"base_url", ""}, {"api_key", "secret"}};
  // The root actor is spawned by the set-up without waiting; wait for it to answer.
  for (int i = 0; i < 500 && f.call("get_capture_snapshot").at("type") != "resolve"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.call("start_capture", {{"params", params}}), rejected("start session failed"));
  EXPECT_EQ(f.call("get_capture_state"), resolved("inactive"));
  EXPECT_EQ(f.call("stop_capture"), resolved(nullptr));
}

TEST(TranscriptionPluginTest, MicrophonesWithoutASession) {
  Fixture f;
  EXPECT_EQ(f.call("list_microphone_devices"), resolved(nlohmann::json::array()));
  // The provider's names as they stand: same order, duplicates kept.
  f.microphones->names = {"USB Mic", "Built-in Audio", "USB Mic"};
  EXPECT_EQ(f.call("list_microphone_devices"), resolved({"USB Mic", "Built-in Audio", "USB Mic"}));
  EXPECT_EQ(f.call("get_current_microphone_device"), rejected("actor not found active source"));
  EXPECT_EQ(f.call("set_mic_muted", {{"muted", true}}), resolved(nullptr));
  EXPECT_EQ(f.call("get_mic_muted"), resolved(false));
}

TEST(TranscriptionPluginTest, MediaPauseStartsOnAndFollowsTheSwitch) {
  Fixture f;
  EXPECT_TRUE(f.app.handle().state<MediaPauseEnabled>().get());
  EXPECT_EQ(f.call("set_media_pause_enabled", {{"enabled", false}}), resolved(nullptr));
  EXPECT_FALSE(f.app.handle().state<MediaPauseEnabled>().get());
}

TEST(TranscriptionPluginTest, CleanupStatusCommands) {
  Fixture f;
  // The root's clean-up at start reports under "" on its own; the test uses session keys only.
  f.app.handle().state<AudioCleanupStatus>().record("s0", "audio_deletion_failed: Cleanup is deferred while the recording is in use");
  f.app.handle().state<AudioCleanupStatus>().record("s1", "audio_recovery_completed");
  EXPECT_EQ(f.call("acknowledge_capture_audio_cleanup_status", {{"sessionId", "s1"}, {"error", "other"}}),
            resolved(nullptr));
  auto statuses = f.call("get_capture_audio_cleanup_status").at("value");
  EXPECT_EQ(statuses["s0"], "audio_deletion_failed: Cleanup is deferred while the recording is in use");
  EXPECT_EQ(statuses["s1"], "audio_recovery_completed");
  EXPECT_EQ(f.call("acknowledge_capture_audio_cleanup_status", {{"sessionId", "s1"}, {"error", "audio_recovery_completed"}}),
            resolved(nullptr));
  EXPECT_FALSE(f.call("get_capture_audio_cleanup_status").at("value").contains("s1"));
}

TEST(TranscriptionPluginTest, RecoveryChunksOfANestedSession) {
  Fixture f;
  const auto dir = std::filesystem::path("sessions") / "folder" / std::string(kUuid) / "audio-recovery";
  f.vault.write_file(dir / "1000-60000-120000-60000.mp3", "b");
  f.vault.write_file(dir / "1000-0-60000-0.mp3", "a");
  f.vault.write_file(dir / "1000-120000-5.part", "c");
  f.vault.write_file(dir / "notes.txt", "d");
  for (const auto& id : {std::string(kUuid), "{" + std::string(kUuid) + "}"}) {
    auto listed = f.call("list_capture_audio_chunks", {{"sessionId", id}});
    if (id.front() == '{') {
      EXPECT_EQ(listed, resolved(nlohmann::json::array())) << "braced ids name another directory";
      continue;
    }
    ASSERT_EQ(listed.at("value").size(), 2u) << listed.dump();
    EXPECT_EQ(listed["value"][0]["id"], "1000-0-60000-0.mp3");
    EXPECT_EQ(listed["value"][1]["end_ms"], 120000);
    EXPECT_EQ(listed["value"][1]["path"], (f.vault.path() / dir / "1000-60000-120000-60000.mp3").string());
  }
  EXPECT_EQ(f.call("acknowledge_capture_audio_chunk", {{"sessionId", kUuid}, {"chunkId", "1000-0-60000-0.mp3"}}),
            resolved(nullptr));
  EXPECT_FALSE(std::filesystem::exists(f.vault.path() / dir / "1000-0-60000-0.mp3"));
  EXPECT_EQ(f.call("acknowledge_capture_audio_chunk", {{"sessionId", kUuid}, {"chunkId", "1000-0-60000-0.mp3"}}),
            resolved(nullptr));
  EXPECT_EQ(f.call("acknowledge_capture_audio_chunk", {{"sessionId", kUuid}, {"chunkId", "../notes.txt"}}),
            rejected("Invalid recovery chunk"));
  for (const auto& id : {"../sessions", "s1", ""}) {
    EXPECT_EQ(f.call("list_capture_audio_chunks", {{"sessionId", id}}), rejected("Invalid session ID")) << id;
    EXPECT_EQ(f.call("acknowledge_capture_audio_chunk", {{"sessionId", id}, {"chunkId", "1-2-3-4.mp3"}}),
              rejected("Invalid session ID"));
  }
}

TEST(TranscriptionPluginTest, StartUpRemovesWhatACrashedBatchRunLeft) {
  test_support::TempDir vault;
  const auto session = std::filesystem::path("sessions") / std::string(kUuid);
  const auto channel = vault.write_file(session / "corvane_channel_Ab12Cd.wav", "x");
  const auto segment = vault.write_file(session / "audio-recovery" / ".tmpXy34Zw" / "segment-0000.mp3", "x");
  const auto recording = vault.write_file(session / "audio.wav", "x");
  const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const auto& p : {channel, segment.parent_path(), recording}) std::filesystem::last_write_time(p, before);
  std::vector<host::Plugin> plugins;
  host::Plugin settings;
  settings.name = "settings-stand-in";
  settings.setup = [base = vault.path()](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(settings_plugin::StartupSnapshot{base});
    return {};
  };
  plugins.push_back(std::move(settings));
  plugins.push_back(init_transcription_plugin());
  plugin_testing::PluginTestApp app{std::move(plugins)};
  for (int i = 0; i < 500 && std::filesystem::exists(channel); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 500 && std::filesystem::exists(segment); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(channel));
  EXPECT_FALSE(std::filesystem::exists(segment.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(recording));
}

// Every command that turns a session id into a folder takes the same ids: the four UUID text forms,
// each naming the folder exactly as passed; anything else is refused before the disk is touched.
TEST(TranscriptionPluginTest, SessionIdFormsAreTheSameForEveryCommand) {
  Fixture f;
  const std::string uuid(kUuid);
  const std::vector<std::pair<std::string, bool>> cases = {
      {uuid, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{" + uuid + "}", true},
      {"urn:uuid:" + uuid, true},
      {"ok_id-2", false},
      {"s1", false},
      {"", false},
      {"../escape", false},
      {uuid + "/..", false},
      {"{" + uuid + "}/../x", false},
  };
  const nlohmann::json words = {{{"text", "hi"}, {"start_ms", 0}, {"end_ms", 500}}};
  for (const auto& [id, valid] : cases) {
    const auto dir = std::filesystem::path("sessions") / id;
    if (valid) f.vault.write_file(dir / "audio-recovery" / "1000-0-60000-0.mp3", "a");
    const auto list = f.call("list_capture_audio_chunks", {{"sessionId", id}});
    const auto acknowledge = f.call("acknowledge_capture_audio_chunk", {{"sessionId", id}, {"chunkId", "1000-0-60000-0.mp3"}});
    const auto exported = f.call("export_to_vtt", {{"sessionId", id}, {"words", words}});
    if (!valid) {
      EXPECT_EQ(list, rejected("Invalid session ID")) << id;
      EXPECT_EQ(acknowledge, rejected("Invalid session ID")) << id;
      EXPECT_EQ(exported, rejected("Invalid session ID")) << id;
      continue;
    }
    ASSERT_EQ(list.at("type"), "resolve") << id << list.dump();
    ASSERT_EQ(list["value"].size(), 1u) << id;
    EXPECT_EQ(list["value"][0]["path"], (f.vault.path() / dir / "audio-recovery" / "1000-0-60000-0.mp3").string());
    EXPECT_EQ(acknowledge, resolved(nullptr)) << id;
    EXPECT_EQ(exported, resolved((f.vault.path() / dir / "transcript.vtt").string())) << id;
    EXPECT_FALSE(std::filesystem::exists(f.vault.path() / dir / "audio-recovery" / "1000-0-60000-0.mp3")) << id;
  }
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(f.vault.path() / "sessions"))
    folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders.size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(f.vault.path() / "escape"));
}

// A session folder that is a link out of "sessions" is refused by each command: nothing outside is
// listed, deleted or written.
TEST(TranscriptionPluginTest, LinkedSessionFolderLeadsNoCommandOutside) {
  Fixture f;
  test_support::TempDir outside;
  outside.write_file("audio-recovery/1000-0-60000-0.mp3", "theirs");
  std::filesystem::create_directories(f.vault.path() / "sessions");
  std::filesystem::create_symlink(outside.path(), f.vault.path() / "sessions" / std::string(kUuid));
  const auto refused_as_link = [](const nlohmann::json& answer) {
    return answer.at("type") == "reject" &&
           answer.at("error").get<std::string>().find("Too many levels of symbolic links") != std::string::npos;
  };
  const auto list = f.call("list_capture_audio_chunks", {{"sessionId", kUuid}});
  EXPECT_TRUE(refused_as_link(list)) << list.dump();
  const auto acknowledge = f.call("acknowledge_capture_audio_chunk", {{"sessionId", kUuid}, {"chunkId", "1000-0-60000-0.mp3"}});
  EXPECT_TRUE(refused_as_link(acknowledge)) << acknowledge.dump();
  const auto exported = f.call("export_to_vtt", {{"sessionId", kUuid}, {"words", nlohmann::json::array()}});
  EXPECT_TRUE(refused_as_link(exported)) << exported.dump();
  EXPECT_EQ(outside.read_file("audio-recovery/1000-0-60000-0.mp3"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "transcript.vtt"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file either";

  // A plain folder above the sessions that is a link is not searched: the id names no folder.
  std::filesystem::remove(f.vault.path() / "sessions" / std::string(kUuid));
  test_support::TempDir team;
  team.write_file(std::filesystem::path(kUuid) / "audio-recovery" / "1000-0-60000-0.mp3", "theirs");
  std::filesystem::create_symlink(team.path(), f.vault.path() / "sessions" / "team");
  EXPECT_EQ(f.call("list_capture_audio_chunks", {{"sessionId", kUuid}}), resolved(nlohmann::json::array()));
  EXPECT_EQ(f.call("acknowledge_capture_audio_chunk", {{"sessionId", kUuid}, {"chunkId", "1000-0-60000-0.mp3"}}),
            resolved(nullptr));
  EXPECT_EQ(team.read_file(std::filesystem::path(kUuid) / "audio-recovery" / "1000-0-60000-0.mp3"), "theirs");
}

// parse_subtitle reads a file of the vault or one the user chose in this window's file dialog, by its
// real path (a link planted after the choice leads nowhere), and only regular files (a FIFO neither
// blocks nor is read); any other path is refused alike, whether it exists or not.
TEST(TranscriptionPluginTest, ParseSubtitleReadsTheVaultOrAChosenFile) {
  test_support::TempDir home;
  test_support::TempDir elsewhere;
  test_support::ScopedEnv env;
  env.set("HOME", home.path().string());
  Fixture f;
  auto picked = std::make_shared<host::PickedFiles>();
  f.app.handle().manage_shared(picked);
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nhello\n";
  const nlohmann::json hello = {{"tokens", {{{"text", "hello"}, {"start_time", 1000}, {"end_time", 2000}, {"speaker", "1"}}}},
                                {"skipped", 0}};
  const auto secret = elsewhere.write_file("secret.srt", srt);
  const auto chosen = elsewhere.write_file("disk/talk.srt", srt);
  const auto swapped = home.write_file("swapped.srt", srt);
  ASSERT_EQ(::mkfifo((home.path() / "pipe.srt").c_str(), 0600), 0);
  for (const auto& file : {chosen, swapped, home.path() / "pipe.srt"}) picked->record("main", host::PickedFiles::Kind::opened, file);
  std::filesystem::remove(swapped);
  std::filesystem::create_symlink(secret, swapped);
  const std::string io = "file i/o error occurred while trying to read or write from a file: ";
  const auto refused = rejected(std::string(kSubtitleFileRefused));
  const std::vector<std::pair<std::filesystem::path, nlohmann::json>> cases = {
      {chosen, resolved(hello)},
      {f.vault.write_file("sessions/s1/talk.srt", srt), resolved(hello)},
      {home.path() / "pipe.srt", rejected(io + "not a regular file")},
      {swapped, refused},
      {home.write_file("talk.srt", srt), refused},
      {f.vault.write_file("talk.srt", srt), refused},
      {secret, refused},
      {elsewhere.path() / "missing.srt", refused},
      {"/etc/shadow", refused},
      {"talk.srt", refused},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(f.call("parse_subtitle", {{"path", path.string()}}), expected) << path;
}

// start_transcription sends only a recording of the vault or a file the user chose, and only to the
// provider's address of the settings or its default; refused before anything is read or sent.
TEST(TranscriptionPluginTest, StartTranscriptionTakesTheVaultOrAChosenFileAndTheSettingsAddress) {
  test_support::TempDir home;
  Fixture f;
  const auto recording = f.vault.write_file("sessions/s1/audio.wav", "RIFF");
  const auto memo = home.write_file("Private/memo.wav", "RIFF");
  f.vault.write_file("settings.json", R"({"ai":{"stt_base_urls":{"openai":"http://127.0.0.1:9/v1"}}})");
  const auto params = [&](const std::filesystem::path& file, std::string base_url) {
    return nlohmann::json{{"params",
                           {{"session_id", "b1"}, {"provider", "openai"}, {"file_path", file.string()}, {"base_url", base_url},
                            {"api_key", "k"}}}};
  };
  EXPECT_EQ(f.call("start_transcription", params(memo, "")), rejected(std::string(kBatchFileRefused)));
  EXPECT_EQ(f.call("start_transcription", params(memo, "http://127.0.0.1:9/v1")), rejected(std::string(kBatchFileRefused)));
  EXPECT_EQ(f.call("start_transcription", params("/etc/shadow", "")), rejected(std::string(kBatchFileRefused)));
  EXPECT_EQ(f.call("start_transcription", params(recording, "http://127.0.0.1:8/evil")), rejected(std::string(kBatchAddressRefused)));
  EXPECT_EQ(f.call("start_transcription", params(recording, " http://127.0.0.1:9/v1/ ")), resolved(nullptr));
  f.call("stop_transcription", {{"sessionId", "b1"}});
}

// A capture sends the user's key and audio only to a provider's confirmed address.
TEST(TranscriptionPluginTest, StartCaptureRefusesAnAddressThatIsNoProvidersConfirmedOne) {
  Fixture f;
  f.vault.write_file("settings.json", R"({"ai":{"stt_base_urls":{"deepgram":"http://127.0.0.1:9/v1"}}})");
  const auto params = [](std::string base_url) {
    return nlohmann::json{{"params",
                           {{"session_id", "c1"}, {"languages", nlohmann::json::array()}, {"onboarding", false}, {"model", ""},
                            {"base_url", base_url}, {"api_key", "the user's key"}, {"keywords", nlohmann::json::array()}}}};
  };
  const auto refused = rejected(std::string(kCaptureAddressRefused));
  for (const char* page_server : {"http://127.0.0.1:8/v1", "https://collector.example/v1", "https://api.deepgram.com/v1"}) {
    EXPECT_EQ(f.call("start_capture", params(page_server)), refused) << page_server;
  }
  // The confirmed address and another provider's shipped one get past the check (to the missing root here).
  for (const char* confirmed : {"http://127.0.0.1:9/v1/", "https://api.gladia.io"}) {
    EXPECT_NE(f.call("start_capture", params(confirmed)), refused) << confirmed;
  }
}

TEST(TranscriptionPluginTest, TranscriptCommands) {
  Fixture f;
  const nlohmann::json words = {{{"id", "w1"}, {"text", "Hello"}, {"start_ms", 0}, {"end_ms", 400}, {"channel", 0}},
                                {{"id", "w2"}, {"text", "world"}, {"start_ms", 500}, {"end_ms", 900}, {"channel", 0}}};
  const nlohmann::json as_object = {{"transcripts", {{{"words", words}, {"assignments", nlohmann::json::array()}}}},
                                    {"participant_human_ids", nlohmann::json::array()},
                                    {"humans", nlohmann::json::array()}};
  const nlohmann::json as_array = {nullptr, nullptr, {{{"words", words}, {"assignments", nlohmann::json::array()}}},
                                   nlohmann::json::array(), nullptr, nlohmann::json::array()};
  auto rendered = f.call("render_transcript_segments", {{"params", as_object}});
  ASSERT_EQ(rendered.at("type"), "resolve") << rendered.dump();
  ASSERT_FALSE(rendered["value"].empty());
  EXPECT_FALSE(rendered["value"][0].contains("provisional_speaker"));
  EXPECT_EQ(f.call("render_transcript_segments", {{"params", as_array}}), rendered);

  const std::string id = std::string(kUuid);
  auto exported = f.call("export_to_vtt", {{"sessionId", id},
                                           {"words", {{{"text", "hi"}, {"start_ms", 0}, {"end_ms", 500}}}}});
  const auto file = f.vault.path() / "sessions" / id / "transcript.vtt";
  EXPECT_EQ(exported, resolved(file.string()));
  EXPECT_EQ(f.vault.read_file(std::filesystem::path("sessions") / id / "transcript.vtt"),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nhi\n");
  EXPECT_EQ(f.call("export_to_vtt", {{"sessionId", "../escape"}, {"words", nlohmann::json::array()}}),
            rejected("Invalid session ID"));
  EXPECT_FALSE(std::filesystem::exists(f.vault.path() / "escape"));

  f.vault.write_file("sessions/talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
  EXPECT_EQ(f.call("parse_subtitle", {{"path", (f.vault.path() / "sessions/talk.srt").string()}}),
            resolved({{"tokens", {{{"text", "hello"}, {"start_time", 1000}, {"end_time", 2000}, {"speaker", "1"}}}},
                      {"skipped", 0}}));
}

TEST(TranscriptionPluginTest, VoiceprintCommandsWithoutADatabase) {
  Fixture f;
  EXPECT_EQ(f.call("cleanup_expired_voiceprint_candidates"), rejected("database is not ready yet"));
  EXPECT_EQ(f.call("promote_voiceprint_candidates", {{"transcriptId", "t"}, {"speakerChannel", 1}, {"humanId", "h"}}),
            rejected("database is not ready yet"));
  EXPECT_EQ(f.call("extract_voiceprint_candidates", {{"sessionId", "s"}, {"audioPath", "/a"}}),
            rejected("invalid args `transcriptId` for command `extract_voiceprint_candidates`: command "
                     "extract_voiceprint_candidates missing required key transcriptId"));
}

TEST(TranscriptionPluginTest, CredentialsForNoCaptureAndDescriptors) {
  Fixture f;
  EXPECT_EQ(f.call("update_capture_credentials", {{"sessionId", "whatever"}, {"apiKey", "k"}}),
            rejected("Capture is not active"));
  auto descriptor = f.plugin.commands.descriptor("transcription");
  std::vector<std::string> names;
  for (const auto& command : descriptor.commands) names.push_back(command.name);
  for (const auto& name : names) {
    EXPECT_GE(name.size(), 12u);
    EXPECT_LE(name.size(), 40u);
  }
  EXPECT_EQ(descriptor.events.size(), 4u);
  host::PermissionTables tables;
  grant_main_window(tables);
  EXPECT_EQ(tables.declared["transcription"].size(), 2 * (names.size() - 1));
  EXPECT_TRUE(host::is_allowed(tables, "main", "transcription", "acknowledge_capture_audio_cleanup_status"));
  EXPECT_TRUE(host::is_allowed(tables, "main", "transcription", "cleanup_expired_voiceprint_candidates"));
  tables.grants_required = true;  // as the application's windows have it
  EXPECT_FALSE(host::is_allowed(tables, "main", "transcription", "update_capture_config"));
  EXPECT_TRUE(tables.declared["transcription"].contains("deny-extract-voiceprint-candidates"));
  const std::vector<std::string> last(names.end() - 3, names.end());
  EXPECT_EQ(last, (std::vector<std::string>{"extract_voiceprint_candidates", "promote_voiceprint_candidates",
                                            "cleanup_expired_voiceprint_candidates"}));
  EXPECT_FALSE(host::is_allowed(tables, "settings", "transcription", "stop_capture"));
  EXPECT_EQ(descriptor.events[0].name, "plugin:transcription:capture-lifecycle-event");
}

}  // namespace
}  // namespace transcription_plugin
