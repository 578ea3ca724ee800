// The clean-up of orphaned audio: which session directories lose their audio, and when.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fs-sync-core/orphans.hpp>
#include <test-support/temp_dir.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kC = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kD = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
const std::string kE = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kF = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

void touch_ms(const fs::path& path, std::int64_t ms) {  // touch -d @<seconds.millis>, links not followed
  const timespec time{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(OrphanedAudio, CutOffKnownIdsMetaAndLinks) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  const auto write = [&](const fs::path& relative, std::int64_t ms) {
    tmp.write_file(fs::path("sessions") / relative, "x");
    touch_ms(base / relative, ms);
  };
  write(fs::path(kA) / "audio.mp3", 600'000);                // at the cut-off: expired
  write(fs::path(kA) / "audio_mic.wav", 500'000);
  write(fs::path(kA) / "notes.md", 900'000);                 // not audio: neither counted nor removed
  write(fs::path(kA) / kF / "audio.mp3", 100);                // a session inside a session: never visited
  write(fs::path("Work") / kB / "audio.wav", 600'001);       // one millisecond too new
  write(fs::path(kC) / "audio.mp3", 1);                       // has _meta.json
  write(fs::path(kC) / "_meta.json", 1);
  write(fs::path(kD) / "audio.mp3", 1);                       // known
  write(fs::path(kE) / "notes.md", 1);                        // no audio at all
  write(fs::path("Work") / "Deep" / kF / "audio-recovery" / "chunk.mp3", 550'000);
  touch_ms(base / "Work" / "Deep" / kF / "audio-recovery", 599'999);
  tmp.write_file(fs::path("outside") / kF / "audio.mp3", "keep");
  touch_ms(tmp.path() / "outside" / kF / "audio.mp3", 1);
  fs::create_symlink(tmp.path() / "outside", base / "Linked");
  fs::create_symlink(tmp.path() / "outside" / kF, base / "6ba7b812-9dad-11d1-80b4-00c04fd430c8");

  auto cleaned = delete_orphaned_expired_audio(base, {kD}, 400'000, 1'000'000);
  ASSERT_TRUE(cleaned) << cleaned.error().to_string();
  std::sort(cleaned->begin(), cleaned->end());
  EXPECT_EQ(*cleaned, (std::vector<std::string>{kA, kF}));
  EXPECT_FALSE(fs::exists(base / kA / "audio.mp3"));
  EXPECT_FALSE(fs::exists(base / kA / "audio_mic.wav"));
  EXPECT_TRUE(fs::exists(base / kA / "notes.md"));
  EXPECT_TRUE(fs::exists(base / kA / kF / "audio.mp3"));
  EXPECT_TRUE(fs::exists(base / "Work" / kB / "audio.wav"));
  EXPECT_TRUE(fs::exists(base / kC / "audio.mp3"));
  EXPECT_TRUE(fs::exists(base / kD / "audio.mp3"));
  EXPECT_FALSE(fs::exists(base / "Work" / "Deep" / kF / "audio-recovery"));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside" / kF / "audio.mp3"));
}

TEST(OrphanedAudio, RetentionLongerThanNowExpiresOnlyTheEpoch) {
  test_support::TempDir tmp;
  const auto base = tmp.path() / "sessions";
  tmp.write_file(fs::path("sessions") / kA / "audio.mp3", "x");
  tmp.write_file(fs::path("sessions") / kB / "audio.mp3", "x");
  touch_ms(base / kA / "audio.mp3", 0);
  touch_ms(base / kB / "audio.mp3", 1);
  auto cleaned = delete_orphaned_expired_audio(base, {}, 5'000, 1'000);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, std::vector<std::string>{kA});
  EXPECT_EQ(delete_orphaned_expired_audio(tmp.path() / "missing", {}, 0, 1'000), std::vector<std::string>{});
}

}  // namespace
}  // namespace fs_sync_core
