// Recovery chunk names, listing, acknowledgement and leftover finishing, on temp folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <test-support/temp_dir.hpp>

#include "fakes.hpp"
#include "listener-core/recorder/chunks.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The test decoder reads "<samples> <rate> <channels>" from the file; anything else is undecodable.
std::expected<DecodedLength, std::string> text_decoder(const fs::path& path) {
  std::ifstream in(path);
  DecodedLength length;
  if (!(in >> length.samples >> length.sample_rate >> length.channels)) return std::unexpected(std::string("not audio"));
  return length;
}

TEST(ChunkNames, ParseAndFormat) {
  EXPECT_EQ(part_chunk_name({7, 60, 58}), "7-60-58.part");
  EXPECT_EQ(finished_chunk_name(7, 60, 120, 58), "7-60-120-58.mp3");
  EXPECT_EQ(parse_part_chunk_name("7-60-58.part"), (PartChunkName{7, 60, 58}));
  auto chunk = parse_finished_chunk_name("7-60-120-58.mp3");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->end_ms, 120u);
  EXPECT_EQ(chunk->audio_start_ms, 58u);
  for (const char* name : {"notes.mp3", "1-2-3.mp3", "1-2-3-x.mp3", "-1-2-3-4.mp3", "1--2-3.mp3", "1-2-3-4.part",
                           "1-2-3-4.MP3", "1-2-3-4-5.mp3", "+1-2-3-4.mp3", "18446744073709551616-2-3-4.mp3"}) {
    EXPECT_FALSE(parse_finished_chunk_name(name)) << name;
  }
  for (const char* name : {"1-2.part", "a-b-c.part", "1-2-3-4.part", "1-2-3.mp3"}) {
    EXPECT_FALSE(parse_part_chunk_name(name)) << name;
  }
  EXPECT_TRUE(parse_finished_chunk_name("18446744073709551615-0-0-0.mp3"));
  chunk->path = "/s/audio-recovery/7-60-120-58.mp3";
  EXPECT_EQ(recovery_chunks_json({*chunk}),
            R"([{"id":"7-60-120-58.mp3","path":"/s/audio-recovery/7-60-120-58.mp3","capture_started_at":7,)"
            R"("start_ms":60,"audio_start_ms":58,"end_ms":120}])");
  EXPECT_EQ(recovery_chunks_json({}), "[]");
}

TEST(ListRecoveryChunks, OldestHundredTwentyEightSortedAndOnlyFinishedOnes) {
  test_support::TempDir tmp;
  const auto session = storage::open_dir_beneath(tmp.path(), "");
  ASSERT_TRUE(session);
  EXPECT_TRUE(list_recovery_chunks(*session)->empty());  // no audio-recovery yet
  for (int i = 199; i >= 0; --i) tmp.write_file("audio-recovery/" + finished_chunk_name(5, i * 1000, i * 1000 + 1000, 0), "");
  for (const char* other : {"notes.mp3", "1-2-3.mp3", "1-2-3-x.mp3", "0-0-0.part", "0-0-0-0.tmp"}) {
    tmp.write_file(std::string("audio-recovery/") + other, "");
  }
  tmp.write_file("audio-recovery/" + finished_chunk_name(4, 999999, 1000000, 0), "");  // an earlier capture
  auto chunks = list_recovery_chunks(*session);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 128u);
  EXPECT_EQ(chunks->front().capture_started_at, 4u);
  EXPECT_EQ((*chunks)[1].start_ms, 0u);
  EXPECT_EQ(chunks->back().start_ms, 126000u);
  EXPECT_EQ(chunks->back().id, "5-126000-127000-0.mp3");
  EXPECT_EQ(chunks->back().path, (tmp.path() / "audio-recovery" / "5-126000-127000-0.mp3").string());
}

TEST(AcknowledgeRecoveryChunk, KeepsToTheIdAllowList) {
  test_support::TempDir tmp;
  tmp.write_file("audio-recovery/1-2-3-4.mp3", "x");
  tmp.write_file("audio.mp3", "keep");
  const auto session = storage::open_dir_beneath(tmp.path(), "");
  ASSERT_TRUE(session);
  for (const char* id : {"../audio.mp3", "1-2-3-4.MP3", "1-2-3-4", "/etc/passwd.mp3", "1-2-3-4.mp3/", "..mp3x",
                         "a-2-3-4.mp3", ""}) {
    auto done = acknowledge_recovery_chunk(*session, id);
    ASSERT_FALSE(done) << id;
    EXPECT_EQ(done.error().to_string(), "Invalid recovery chunk") << id;
  }
  EXPECT_TRUE(acknowledge_recovery_chunk(*session, "1-2-3-4.mp3"));
  EXPECT_FALSE(fs::exists(tmp.path() / "audio-recovery" / "1-2-3-4.mp3"));
  EXPECT_TRUE(acknowledge_recovery_chunk(*session, "1-2-3-4.mp3"));  // already gone
  EXPECT_TRUE(fs::exists(tmp.path() / "audio.mp3"));
}

// A link in the session's folder is neither followed nor listed; acknowledging its name removes the
// link, never what it points at.
TEST(RecoveryChunks, LinksAreNotFollowed) {
  test_support::TempDir tmp;
  tmp.write_file("outside/1-2-3-4.mp3", "theirs");
  fs::create_directories(tmp.path() / "session" / "audio-recovery");
  fs::create_symlink(tmp.path() / "outside" / "1-2-3-4.mp3", tmp.path() / "session" / "audio-recovery" / "1-2-3-4.mp3");
  const auto session = storage::open_dir_beneath(tmp.path(), "session");
  ASSERT_TRUE(session);
  EXPECT_TRUE(list_recovery_chunks(*session)->empty());
  EXPECT_TRUE(acknowledge_recovery_chunk(*session, "1-2-3-4.mp3"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "session" / "audio-recovery" / "1-2-3-4.mp3")));
  EXPECT_EQ(tmp.read_file("outside/1-2-3-4.mp3"), "theirs");

  fs::remove(tmp.path() / "session" / "audio-recovery");
  fs::create_symlink(tmp.path() / "outside", tmp.path() / "session" / "audio-recovery");
  EXPECT_FALSE(list_recovery_chunks(*session));
  EXPECT_FALSE(acknowledge_recovery_chunk(*session, "1-2-3-4.mp3"));
  EXPECT_EQ(tmp.read_file("outside/1-2-3-4.mp3"), "theirs");
}

TEST(FinalizeLeftoverChunks, NamesReadablePartsWithTheirDecodedEnd) {
  test_support::TempDir tmp;
  testing::LogCapture log;
  EXPECT_TRUE(finalize_leftover_chunks(tmp.path(), text_decoder));  // no audio-recovery
  tmp.write_file("audio-recovery/1-2-3.part", "8000 16000 1");        // 500 ms from 3
  tmp.write_file("audio-recovery/1-900-0.part", "8000 16000 1");      // ends at 500, not after 900
  tmp.write_file("audio-recovery/4-0-0.part", "32000 16000 2");       // two channels: 1000 ms
  tmp.write_file("audio-recovery/5-0-0.part", "garbage");             // undecodable: stays
  tmp.write_file("audio-recovery/1-2.part", "8000 16000 1");          // not a chunk name
  tmp.write_file("audio-recovery/a-b-c.part", "8000 16000 1");
  ASSERT_TRUE(finalize_leftover_chunks(tmp.path(), text_decoder));
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(tmp.path() / "audio-recovery")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("1-2-503-3.mp3", "1-2.part", "1-900-0.part", "4-0-1000-0.mp3", "5-0-0.part", "a-b-c.part"));
  ASSERT_EQ(log.named("partial_audio_unreadable").size(), 1u);
}

}  // namespace
}  // namespace listener_core
