#include <vaviroru2-core/leftovers.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace vaviroru2_core {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverNamesTest, ExactShapesOnly) {
  EXPECT_TRUE(is_channel_file_name("corvane_channel_aB3xY9.wav"));
  EXPECT_FALSE(is_channel_file_name("corvane_channel_aB3xY.wav"));
  EXPECT_FALSE(is_channel_file_name("corvane_channel_aB3xY9_.wav"));
  EXPECT_FALSE(is_channel_file_name("corvane_channel_aB3-Y9.wav"));
  EXPECT_FALSE(is_channel_file_name("corvane_channel_aB3xY9.mp3"));
}

TEST(LeftoverSweepTest, RemovesOnlyWhatPrecedesTheProcessStart) {
  test_support::TempDir sessions, temp;  // `temp` stands for a folder outside the sessions
  const auto session = sessions.path() / "work" / "2026" / "session-1";
  const auto recovery = session / "audio-recovery";
  fs::create_directories(recovery);
  const auto old_channel = sessions.write_file("work/2026/session-1/corvane_channel_AAAAAA.wav", "x");
  const auto fresh_channel = sessions.write_file("work/2026/session-1/corvane_channel_BBBBBB.wav", "x");
  const auto recording = sessions.write_file("work/2026/session-1/audio.wav", "x");
  const auto old_segments = recovery / ".tmpCCCCCC";
  fs::create_directories(old_segments);
  sessions.write_file("work/2026/session-1/audio-recovery/.tmpCCCCCC/segment-0000.mp3", "x");
  const auto fresh_segments = recovery / ".tmpDDDDDD";
  fs::create_directories(fresh_segments);
  const auto not_recovery = session / ".tmpEEEEEE";  // a segment name outside "audio-recovery"
  fs::create_directories(not_recovery);
  const auto outside = temp.write_file("outside/corvane_channel_HHHHHH.wav", "x");
  fs::create_directory_symlink(temp.path() / "outside", session / "linked");

  const auto start = fs::file_time_type::clock::now();
  const auto before = start - std::chrono::minutes(5);
  for (const auto& p : {old_channel, recording, old_segments, not_recovery, outside})
    fs::last_write_time(p, before);
  fs::last_write_time(fresh_channel, start + std::chrono::seconds(1));
  fs::last_write_time(fresh_segments, start + std::chrono::seconds(1));

  const auto swept = sweep_batch_leftovers(sessions.path(), start);
  EXPECT_EQ(swept.channel_files, 1u);
  EXPECT_EQ(swept.segment_folders, 1u);
  EXPECT_FALSE(fs::exists(old_channel));
  EXPECT_FALSE(fs::exists(old_segments));
  EXPECT_TRUE(fs::exists(fresh_channel)) << "a run started since keeps its files";
  EXPECT_TRUE(fs::exists(fresh_segments));
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_TRUE(fs::exists(not_recovery));
  EXPECT_TRUE(fs::exists(outside)) << "no link is followed";

  EXPECT_EQ(sweep_batch_leftovers(sessions.path() / "missing", start).channel_files, 0u);
}

}  // namespace
}  // namespace vaviroru2_core
