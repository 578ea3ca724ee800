// Raw-tap segments left behind by a killed capture: a segment cut off mid-write and a finished one whose
// conversion never ran both end as verified FLAC with a sidecar; other files and links stay as they are.
#include "audio-actual/raw_recovery.hpp"

#include <fstream>
#include <sstream>

#include <audio-utils/wav.hpp>
#include <nlohmann/json.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "audio-actual/raw_manifest.hpp"
#include "log_capture.hpp"

namespace audio_actual {
namespace {

namespace fs = std::filesystem;

const audio_utils::WavSpec kMono{.channels = 1, .sample_rate = 48000, .bits_per_sample = 32,
                                 .format = audio_utils::SampleFormat::Float, .channel_mask = 0x1};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A float WAV as the writer leaves it when the process dies: the header counts only `header_samples` of
// the `samples` on disk, and `torn_bytes` of a further sample follow.
void write_killed_segment(const fs::path& p, std::size_t samples, std::size_t header_samples, std::size_t torn_bytes) {
  const auto header = audio_utils::wav_header(kMono, static_cast<std::uint32_t>(header_samples * 4));
  std::string bytes(header.begin(), header.end());
  for (std::size_t i = 0; i < samples; ++i) {
    const float v = 0.25f * static_cast<float>(i % 7) - 0.5f;
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  bytes.append(torn_bytes, '\x01');
  write_file(p, bytes);
}

TEST(RawRecovery, FinishesKilledAndUnconvertedSegmentsAndLeavesTheRest) {
  test_support::TempDir tmp;
  const auto dir = tmp.path();
  // Cut off mid-write: stale header, no sidecar, a torn last sample.
  write_killed_segment(dir / "raw_mic.1700000000000.wav", 9000, 4096, 3);
  // Finished (sidecar written) but never converted.
  write_killed_segment(dir / "raw_system.1700000000000.wav", 5000, 5000, 0);
  RawSegmentInfo finished{.track = "system", .file = "raw_system.1700000000000.wav", .sample_rate = 48000,
                          .start_unix_ms = 1700000000000, .samples = 5000, .padded_samples = 12};
  ASSERT_TRUE(write_sidecar(dir / "raw_system.1700000000000.json", finished));
  // Not segments, or not ours to touch.
  write_file(dir / "raw_mic.12x.wav", "x");
  write_file(dir / "audio.wav", "x");
  write_file(dir / "raw_mic.1.wav", "not a wav file");
  test_support::TempDir outside;
  write_killed_segment(outside.path() / "elsewhere.wav", 100, 100, 0);
  fs::create_symlink(outside.path() / "elsewhere.wav", dir / "raw_system.2.wav");

  testing::LogCapture logs;
  finish_interrupted_raw_segments(dir);

  struct Expected {
    const char* stem;
    const char* track;
    std::uint64_t samples;
    std::uint64_t padded;
  };
  for (const auto& e : {Expected{"raw_mic.1700000000000", "mic", 9000, 0},
                        Expected{"raw_system.1700000000000", "system", 5000, 12}}) {
    SCOPED_TRACE(e.stem);
    EXPECT_FALSE(fs::exists(dir / (std::string(e.stem) + ".wav")));
    EXPECT_TRUE(fs::exists(dir / (std::string(e.stem) + ".flac")));
    EXPECT_FALSE(fs::exists(dir / (std::string(e.stem) + ".flac.tmp")));
    const auto sidecar = nlohmann::json::parse(read_file(dir / (std::string(e.stem) + ".json")));
    EXPECT_EQ(sidecar["file"], std::string(e.stem) + ".flac");
    EXPECT_EQ(sidecar["track"], e.track);
    EXPECT_EQ(sidecar["sample_format"], "s24");
    EXPECT_EQ(sidecar["samples"], e.samples);
    EXPECT_EQ(sidecar["padded_samples"], e.padded);
    EXPECT_EQ(sidecar["sample_rate"], 48000);
    EXPECT_EQ(sidecar["start_unix_ms"], 1700000000000u);
  }
  EXPECT_EQ(logs.named("raw_audio_segment_recovered").size(), 2u);

  EXPECT_EQ(read_file(dir / "raw_mic.12x.wav"), "x");
  EXPECT_EQ(read_file(dir / "audio.wav"), "x");
  EXPECT_TRUE(fs::is_symlink(dir / "raw_system.2.wav"));
  EXPECT_FALSE(fs::exists(dir / "raw_system.2.flac"));
  // The unreadable one stays a WAV file, said once.
  EXPECT_EQ(read_file(dir / "raw_mic.1.wav"), "not a wav file");
  const auto failed = logs.named("raw_audio_recovery_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(testing::field(failed[0], "file"), (dir / "raw_mic.1.wav").string());
  EXPECT_TRUE(fs::exists(outside.path() / "elsewhere.wav"));
}

TEST(RawRecovery, AMissingFolderIsNothingToDo) {
  test_support::TempDir tmp;
  testing::LogCapture logs;
  finish_interrupted_raw_segments(tmp.path() / "missing");
  EXPECT_TRUE(logs.named("raw_audio_recovery_failed").empty());
}

}  // namespace
}  // namespace audio_actual
