// Purge, backups of unreadable recordings and the interrupted-capture walk, on temp folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include <test-support/temp_dir.hpp>

#include "fakes.hpp"
#include <base/uuid.hpp>

#include "listener-core/recorder/disk.hpp"
#include "listener-core/session/lifecycle.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::expected<DecodedLength, std::string> half_second(const fs::path&) { return DecodedLength{8000, 16000, 1}; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PurgeRules, WhichEntriesGo) {
  struct Case {
    const char* name;
    bool regular;
    bool purged;
  };
  const std::vector<Case> cases{
      {"audio.mp3", true, true},      {"audio.wav", true, true},        {"audio.ogg", true, true},
      {"audio_mic.wav", true, true},  {"audio_spk.wav", true, true},    {"audio.flac", true, true},
      {"audio.m4a", true, true},      {"audio.opus", true, true},       {"audio.mp3.tmp", true, true},
      {"audio.wav.tmp", true, true},  {"audio-recovery", false, true},  {"audio-recovery", true, true},
      {"audio.txt", true, false},     {"audio-notes.wav", true, false}, {"audio.wav", false, false},
      {"audio.mp3.tmp", false, false}, {"recovery-x.wav", true, false}, {"transcript.json", true, false},
      {"Audio.mp3", true, false},     {"audio.WAV", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_purged_audio_entry(c.name, c.regular), c.purged) << c.name << " " << c.regular;
}

TEST(PurgeSessionAudio, RemovesAudioAndMarkerLastKeepsTheRest) {
  test_support::TempDir tmp;
  const auto s = tmp.path() / "s1";
  for (const char* name : {"audio.mp3", "audio_mic.wav", "audio.flac", "audio.txt", "audio-notes.wav", ".delete-audio-on-stop",
                           "audio-recovery/1-2-3-4.mp3", "notes.md"}) {
    tmp.write_file(fs::path("s1") / name, "x");
  }
  fs::create_directories(s / "audio.wav");  // a folder of that name stays
  ASSERT_TRUE(purge_session_audio(s));
  EXPECT_THAT(names_in(s), ElementsAre("audio-notes.wav", "audio.txt", "audio.wav", "notes.md"));
  EXPECT_TRUE(purge_session_audio(tmp.path() / "missing"));
}

TEST(PurgeSessionAudio, RecoveryFolderThatIsALinkIsRemovedAsALink) {
  test_support::TempDir tmp;
  tmp.write_file("elsewhere/precious.mp3", "keep");
  tmp.write_file("s1/.delete-audio-on-stop", "");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "s1" / "audio-recovery");
  fs::create_symlink(tmp.path() / "elsewhere" / "precious.mp3", tmp.path() / "s1" / "audio.mp3");  // not a regular file
  ASSERT_TRUE(purge_session_audio(tmp.path() / "s1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "s1" / "audio-recovery")));
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "precious.mp3"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "s1" / "audio.mp3"));
}

std::string wav_header(std::uint16_t format, std::uint16_t channels, std::uint16_t bits) {
  auto le = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  const std::uint16_t align = channels * (bits / 8);
  return "RIFF" + le(36, 4) + "WAVE" + "fmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(16000, 4) +
         le(16000 * align, 4) + le(align, 2) + le(bits, 2) + "data" + le(0, 4);
}

TEST(PreserveUnreadableRecording, BacksUpOnlyRecordingsWithoutAReadableHeader) {
  test_support::TempDir tmp;
  EXPECT_EQ(preserve_unreadable_recording(tmp.path() / "audio.wav"), false);  // missing
  tmp.write_file("good/audio.wav", wav_header(1, 1, 16));
  EXPECT_EQ(preserve_unreadable_recording(tmp.path() / "good" / "audio.wav"), false);
  EXPECT_TRUE(fs::exists(tmp.path() / "good" / "audio.wav"));
  for (const std::string& content : {wav_header(1, 1, 16).substr(0, 30), std::string("RIFX...."), std::string()}) {
    tmp.write_file("bad/audio.wav", content);
    EXPECT_EQ(preserve_unreadable_recording(tmp.path() / "bad" / "audio.wav"), true);
    EXPECT_FALSE(fs::exists(tmp.path() / "bad" / "audio.wav"));
  }
  const auto backups = names_in(tmp.path() / "bad");
  ASSERT_EQ(backups.size(), 3u);
  for (const auto& name : backups) {
    EXPECT_TRUE(name.starts_with("recovery-") && name.ends_with(".wav")) << name;
    EXPECT_TRUE(base::is_uuid_text(name.substr(9, 36))) << name;
  }
  tmp.write_file("odd/audio.wav", wav_header(2, 1, 16));  // ADPCM: unsupported, not unreadable
  EXPECT_FALSE(preserve_unreadable_recording(tmp.path() / "odd" / "audio.wav"));
  EXPECT_TRUE(fs::exists(tmp.path() / "odd" / "audio.wav"));
}

TEST(CleanupInterruptedCaptures, WalksFoldersPurgesRecoversAndDefers) {
  test_support::TempDir tmp;
  const auto sessions = tmp.path() / "sessions";
  const std::string marked_in_use = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  tmp.write_file(fs::path("sessions/team") / kUuid / "audio-recovery/1-2-3.part", "");
  tmp.write_file("sessions/marked/.delete-audio-on-stop", "");
  tmp.write_file("sessions/marked/audio.mp3", "x");
  tmp.write_file(fs::path("sessions") / marked_in_use / ".delete-audio-on-stop", "");
  tmp.write_file(fs::path("sessions") / marked_in_use / "audio.mp3", "x");
  fs::create_directories(sessions / "11111111-2222-4333-8444-555555555555");  // nothing to recover
  fs::create_symlink(sessions, sessions / "team" / "loop");
  std::vector<std::string> outcomes;
  CleanupOutcomeRecorder record = [&](const std::string& id, CleanupKind kind, const std::optional<ChunkError>& error) {
    outcomes.push_back(id + (kind == CleanupKind::Deletion ? " deletion" : " recovery") + (error ? " failed" : ""));
  };
  auto walked = cleanup_interrupted_captures(sessions, {marked_in_use}, record, half_second);
  ASSERT_TRUE(walked);
  EXPECT_TRUE(*walked);  // the in-use folder waits for its deletion
  EXPECT_THAT(outcomes, UnorderedElementsAre(std::string(kUuid) + " recovery", "marked deletion",
                                             "11111111-2222-4333-8444-555555555555 recovery"));
  EXPECT_TRUE(fs::exists(sessions / "team" / kUuid / "audio-recovery" / "1-2-503-3.mp3"));
  EXPECT_FALSE(fs::exists(sessions / "marked" / "audio.mp3"));
  EXPECT_FALSE(fs::exists(sessions / "marked" / ".delete-audio-on-stop"));
  EXPECT_TRUE(fs::exists(sessions / marked_in_use / "audio.mp3"));
  EXPECT_EQ(cleanup_interrupted_captures(tmp.path() / "missing", {}, record, half_second), false);
}

}  // namespace
}  // namespace listener_core
