// The session audio sink on temp folders: chunk rotation with its lead-in, the session recording, the
// deletion marker, the storage check and the consolidation of an earlier WAV at prepare.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <async/testing.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <mp3/frames.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/tmpfs.hpp>

#include "listener-core/recorder/chunks.hpp"
#include "listener-core/recorder/disk.hpp"
#include "listener-core/recorder/sink.hpp"
#include "listener-core/recorder/wav.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;

std::vector<MountedVolume> roomy() { return {{"/", 1ull << 40}}; }

SinkOptions options() { return SinkOptions{roomy, decode_audio_length}; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> tone(std::size_t frames, float amplitude = 0.3f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = amplitude * std::sin(2 * M_PI * 440.0 * i / 16000.0);
  return out;
}

double decoded_seconds(const fs::path& path) {
  auto length = decode_audio_length(path);
  EXPECT_TRUE(length) << path;
  if (!length) return 0;
  return double(length->samples) / length->channels / length->sample_rate;
}

// Blocks of the given sizes, then close: the chunks' names and the lead-in of the second chunk.
TEST(SessionAudioSink, RotatesAfterSixtySecondsWithTheLastTwoSecondsAsLeadIn) {
  struct Case {
    std::size_t block;
    std::size_t blocks;  // of `block` frames, together 60 s
    std::uint64_t second_audio_start_ms;
  };
  // Two blocks of 20,000 hold 40,000 frames, more than 2 s: only the last stays (1,250 ms). Blocks of
  // 50,000 leave their last 32,000 frames (2,000 ms).
  for (const auto& c : {Case{20000, 48, 58750}, Case{50000, 0, 58000}}) {
    test_support::TempDir tmp;
    const auto dir = tmp.path() / "s";
    auto sink = session_audio_prepare(dir, 7, 0, true, options());
    ASSERT_TRUE(sink) << sink.error().message;
    std::vector<std::size_t> sizes(c.blocks, c.block);
    if (c.blocks == 0) sizes = {50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000,
                                50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000, 60000};
    for (auto n : sizes) {
      const auto block = tone(n);
      ASSERT_TRUE(recovery_chunk_append(*sink, block, block));
    }
    const auto more = tone(16000);
    ASSERT_TRUE(recovery_chunk_append(*sink, more, more));
    ASSERT_TRUE(session_audio_close(std::move(*sink)));

    const auto second = "7-60000-61000-" + std::to_string(c.second_audio_start_ms) + ".mp3";
    EXPECT_EQ(names_in(dir / "audio-recovery"), (std::vector<std::string>{"7-0-60000-0.mp3", second}));
    EXPECT_NEAR(decoded_seconds(dir / "audio-recovery" / "7-0-60000-0.mp3"), 60.0, 0.2);
    EXPECT_NEAR(decoded_seconds(dir / "audio-recovery" / second), (61000.0 - c.second_audio_start_ms) / 1000, 0.2);
    EXPECT_NEAR(decoded_seconds(dir / "audio.mp3"), 61.0, 0.2);
  }
}

struct Mp3Frames {
  std::vector<std::vector<std::uint8_t>> frames;
};

Mp3Frames frames_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mp3::FrameSplitter splitter;
  splitter.push(bytes);
  Mp3Frames out;
  while (auto frame = splitter.next()) out.frames.emplace_back(frame->begin(), frame->end());
  EXPECT_EQ(splitter.pending(), 0u) << path;
  return out;
}

std::vector<float> decoded(const fs::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  EXPECT_TRUE(decoder) << path;
  std::vector<float> samples;
  if (!decoder) return samples;
  std::vector<float> block(4096);
  while (const auto n = decoder->read(block)) samples.insert(samples.end(), block.begin(), block.begin() + n);
  return samples;
}

// Noise over a tone, loud enough that the encoder borrows from its bit reservoir most frames.
std::vector<float> busy_audio(std::size_t frames, std::uint32_t seed) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    out[i] = 0.3f * std::sin(2 * M_PI * 300.0 * i / 16000.0) * (i % 4000 < 2600 ? 1.0f : 0.2f) + 0.4f * noise;
  }
  return out;
}

// The chunks are cut from audio.mp3's own stream: after the silent frames that carry the reservoir
// bytes its first frame reads, a later chunk holds the very frames of audio.mp3, and it decodes on
// its own to the same samples as audio.mp3 at that place (from its third real frame on, once the
// decoder's overlap and filter bank are filled).
TEST(SessionAudioSink, ChunksAreRunsOfTheRecordingsFramesThatDecodeOnTheirOwn) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "s";
  auto sink = session_audio_prepare(dir, 7, 0, true, options());
  ASSERT_TRUE(sink);
  const auto mic = busy_audio(517 * 1920, 1), speaker = busy_audio(517 * 1920, 2);  // 62.04 s
  for (std::size_t at = 0; at < mic.size(); at += 1920) {
    const std::span<const float> a(mic.data() + at, 1920), b(speaker.data() + at, 1920);
    ASSERT_TRUE(recovery_chunk_append(*sink, a, b));
  }
  ASSERT_TRUE(session_audio_close(std::move(*sink)));

  const auto recording = frames_of(dir / "audio.mp3");
  const auto recording_samples = decoded(dir / "audio.mp3");
  const auto names = names_in(dir / "audio-recovery");
  ASSERT_EQ(names, (std::vector<std::string>{"7-0-60000-0.mp3", "7-60000-62040-58080.mp3"}));
  std::size_t carriers_seen = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto path = dir / "audio-recovery" / name;
    const auto chunk = frames_of(path);
    ASSERT_FALSE(chunk.frames.empty());
    std::size_t carriers = 0;
    while (carriers < chunk.frames.size() && mp3::main_data_room(chunk.frames[carriers]) > 0 &&
           std::all_of(chunk.frames[carriers].begin() + 4, chunk.frames[carriers].begin() + 21,
                       [](std::uint8_t b) { return b == 0; })) {
      ++carriers;
    }
    EXPECT_EQ(mp3::main_data_begin(chunk.frames.front()), 0u);
    const auto first = std::find(recording.frames.begin(), recording.frames.end(), chunk.frames[carriers]);
    ASSERT_NE(first, recording.frames.end());
    const auto at = static_cast<std::size_t>(first - recording.frames.begin());
    ASSERT_LE(at + chunk.frames.size() - carriers, recording.frames.size());
    EXPECT_TRUE(std::equal(chunk.frames.begin() + carriers, chunk.frames.end(), first));
    if (at > 0 && mp3::main_data_begin(chunk.frames[carriers]) > 0) carriers_seen += carriers;

    const auto samples = decoded(path);
    ASSERT_EQ(samples.size(), chunk.frames.size() * 576 * 2);
    // The first real frame and the next fill the decoder's overlap and filter bank; a missing
    // reservoir spoils the one after them too.
    const std::size_t from = (carriers + 2) * 576 * 2, recording_from = (at + 2) * 576 * 2;
    double worst = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
      worst = std::max(worst, double(std::abs(samples[i] - recording_samples[recording_from + i - from])));
    }
    EXPECT_LT(worst, 1e-3);
  }
  EXPECT_GT(carriers_seen, 0u) << "the second chunk's first frame was meant to read from the reservoir";
}

// A chunk's decoded audio starts at the capture time its name gives: a tone burst captured at T is
// found, after the chunk's carriers, at T minus the name's audio start (within a frame), and the
// chunk holds its new audio to the end and little more. Blocks of odd sizes keep the chunk bounds
// off the frame grid.
TEST(SessionAudioSink, ChunkAudioStartsAtTheCaptureTimeItsNameGives) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "s";
  auto sink = session_audio_prepare(dir, 7, 0, true, options());
  ASSERT_TRUE(sink);
  const std::vector<std::size_t> bursts{8000, 480000, 942400, 959200, 976000};  // 0.5 s, 30 s, 58.9 s, 59.95 s, 61 s
  std::vector<float> audio(1000000);
  std::uint32_t seed = 3;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    audio[i] = 0.01f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
  }
  for (const auto at : bursts) {
    for (std::size_t i = 0; i < 800; ++i) audio[at + i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 16000.0);
  }
  for (std::size_t at = 0, n = 1000; at < audio.size(); at += n, n = n == 1000 ? 1337 : 1000) {
    const std::span<const float> block(audio.data() + at, std::min(n, audio.size() - at));
    ASSERT_TRUE(recovery_chunk_append(*sink, block, block));
  }
  ASSERT_TRUE(session_audio_close(std::move(*sink)));

  const auto names = names_in(dir / "audio-recovery");
  ASSERT_EQ(names.size(), 2u);
  std::size_t found = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto chunk = parse_finished_chunk_name(name);
    ASSERT_TRUE(chunk);
    const auto path = dir / "audio-recovery" / name;
    std::size_t carriers = 0;
    for (const auto& frame : frames_of(path).frames) {
      if (!std::all_of(frame.begin() + 4, frame.begin() + 21, [](std::uint8_t b) { return b == 0; })) break;
      ++carriers;
    }
    const auto stereo = decoded(path);
    const std::size_t length = stereo.size() / 2 - carriers * 576;
    const std::size_t audio_start = chunk->audio_start_ms * 16, named = (chunk->end_ms - chunk->audio_start_ms) * 16;
    EXPECT_NEAR(double(length), double(named), 2 * 576);
    for (const auto at : bursts) {
      if (at < audio_start || at + 800 > chunk->end_ms * 16) continue;
      // The burst's onset, looked for from 2000 samples before where it belongs.
      const std::size_t from = carriers * 576 + (at - audio_start) - std::min<std::size_t>(at - audio_start, 2000);
      std::size_t onset = from;
      while (onset < length + carriers * 576 && std::abs(stereo[2 * onset]) < 0.25f) ++onset;
      EXPECT_NEAR(double(onset - carriers * 576), double(at - audio_start), 576) << "burst at " << at;
      ++found;
    }
  }
  EXPECT_EQ(found, 7u);  // bursts 1-4 in the first chunk; 3-5 in the second (3 and 4 in its lead-in)
}

TEST(SessionAudioSink, FirstChunkStartsAtTheRecorderStartAndAudioMp3GrowsAcrossCaptures) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "s";
  for (std::uint64_t start : {5000ull, 9000ull}) {
    auto sink = session_audio_prepare(dir, 1, start, true, options());
    ASSERT_TRUE(sink);
    const auto left = tone(16000);
    const auto right = tone(8000);  // shorter channel: padded, the frame counts 16,000
    ASSERT_TRUE(recovery_chunk_append(*sink, left, right));
    ASSERT_TRUE(session_audio_close(std::move(*sink)));
  }
  EXPECT_EQ(names_in(dir / "audio-recovery"), (std::vector<std::string>{"1-5000-6000-5000.mp3", "1-9000-10000-9000.mp3"}));
  // Each capture's stream adds its leading tag frame and delays (1,681 samples, 0.105 s) and ends on
  // the frame holding its last sample.
  EXPECT_NEAR(decoded_seconds(dir / "audio.mp3"), 2.0 + 2 * 0.105, 0.1);
}

TEST(SessionAudioSink, CloseWithoutFramesLeavesNoChunkAndASessionThatDropsAudioIsMarked) {
  test_support::TempDir tmp;
  const auto kept = tmp.path() / "kept";
  auto sink = session_audio_prepare(kept, 1, 0, true, options());
  ASSERT_TRUE(sink);
  ASSERT_TRUE(session_audio_close(std::move(*sink)));
  EXPECT_TRUE(fs::is_empty(kept / "audio-recovery"));
  EXPECT_TRUE(fs::exists(kept / "audio.mp3"));

  const auto dropped = tmp.path() / "dropped";
  auto other = session_audio_prepare(dropped, 1, 0, false, options());
  ASSERT_TRUE(other);
  const auto block = tone(1920);
  ASSERT_TRUE(recovery_chunk_append(*other, block, block));
  ASSERT_TRUE(session_audio_close(std::move(*other)));
  EXPECT_EQ(names_in(dropped), (std::vector<std::string>{".delete-audio-on-stop", "audio-recovery"}));
  EXPECT_EQ(names_in(dropped / "audio-recovery"), (std::vector<std::string>{"1-0-120-0.mp3"}));

  // The next capture that keeps audio first removes what the marked one left.
  auto again = session_audio_prepare(dropped, 2, 0, true, options());
  ASSERT_TRUE(again);
  ASSERT_TRUE(session_audio_close(std::move(*again)));
  EXPECT_EQ(names_in(dropped), (std::vector<std::string>{"audio-recovery", "audio.mp3"}));
  EXPECT_TRUE(fs::is_empty(dropped / "audio-recovery"));
}

TEST(SessionAudioSink, PrepareFinishesLeftoverPartChunks) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "s";
  {
    auto sink = session_audio_prepare(dir, 3, 1000, true, options());
    ASSERT_TRUE(sink);
    const auto block = tone(16000);
    ASSERT_TRUE(recovery_chunk_append(*sink, block, block));
    ASSERT_TRUE(session_audio_close(std::move(*sink)));
  }
  // The finished chunk renamed back stands for one an interrupted capture left behind.
  const auto finished = dir / "audio-recovery" / "3-1000-2000-1000.mp3";
  ASSERT_TRUE(fs::exists(finished));
  fs::rename(finished, dir / "audio-recovery" / "3-1000-1000.part");
  auto sink = session_audio_prepare(dir, 4, 5000, true, options());
  ASSERT_TRUE(sink);
  ASSERT_TRUE(session_audio_close(std::move(*sink)));
  const auto names = names_in(dir / "audio-recovery");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("3-1000-20")) << names[0];  // end ≈ 2000 (MP3 frames round up)
}

// A disk that fills while a session records: the failed sink leaves audio.mp3 and its chunk on whole
// frames, and the next sink appends after the last whole frame, so the recording reads to its end.
TEST(SessionAudioSink, AFullDiskLeavesWholeFramesAndTheNextSinkAppendsOnAFrameBoundary) {
  auto disk = test_support::Tmpfs::mount(1 << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  const auto dir = disk->path() / "s";
  const auto frame = tone(1920);
  {
    auto sink = session_audio_prepare(dir, 7, 0, true, options());
    ASSERT_TRUE(sink) << sink.error().message;
    disk->fill(24 << 10);
    std::expected<void, ChunkError> appended;
    for (int i = 0; i < 400 && appended; ++i) appended = recovery_chunk_append(*sink, frame, frame);
    ASSERT_FALSE(appended);
    EXPECT_FALSE(session_audio_close(std::move(*sink)));
  }
  const auto part = dir / "audio-recovery" / part_chunk_name({7, 0, 0});
  for (const auto& file : {dir / "audio.mp3", part}) {
    auto walked = mp3::walk_mpeg_frames(file);
    ASSERT_TRUE(walked) << file;
    EXPECT_GT(walked->frames, 0u) << file;
    EXPECT_EQ(walked->whole_frames_end, fs::file_size(file)) << file;
  }
  const auto first_part = fs::file_size(dir / "audio.mp3");

  disk->unfill();
  auto sink = session_audio_prepare(dir, 7, 60000, true, options());
  ASSERT_TRUE(sink) << sink.error().message;
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(recovery_chunk_append(*sink, frame, frame));
  ASSERT_TRUE(session_audio_close(std::move(*sink)));
  auto walked = mp3::walk_mpeg_frames(dir / "audio.mp3");
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->skipped_bytes, 0u);
  EXPECT_EQ(walked->whole_frames_end, fs::file_size(dir / "audio.mp3"));
  EXPECT_GT(fs::file_size(dir / "audio.mp3"), first_part);
  // 576 samples a frame; the decoder reads every one of them.
  EXPECT_NEAR(decoded_seconds(dir / "audio.mp3"), walked->frames * 576 / 16000.0, 0.1);
  EXPECT_FALSE(fs::exists(part));  // the second prepare finished it
}

TEST(CheckAudioStorage, DeepestMountDecidesAndRecoveryFolderIsCapped) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "s";
  fs::create_directories(dir / "audio-recovery");
  const auto low = [&](std::uint64_t root_free, std::uint64_t tmp_free) -> VolumeLister {
    return [=, path = tmp.path()] { return std::vector<MountedVolume>{{"/", root_free}, {path, tmp_free}, {"/no/such/mount", 0}}; };
  };
  EXPECT_EQ(check_audio_storage(dir, low(1ull << 40, 1 << 20)).error().message, kLowDiskText);
  EXPECT_TRUE(check_audio_storage(dir, low(1 << 20, 1ull << 40)));
  EXPECT_TRUE(check_audio_storage(dir, low(1ull << 40, kStorageLimitBytes)));  // exactly the limit is enough

  fs::resize_file((std::ofstream(dir / "audio-recovery" / "big.part"), dir / "audio-recovery" / "big.part"), kStorageLimitBytes);
  EXPECT_EQ(check_audio_storage(dir, roomy).error().message, kRecoveryFullText);
  EXPECT_FALSE(check_audio_storage(tmp.path() / "missing", roomy));
}

// A sink on the system's mounts checks every 5 s with the full check's answers while its folder's
// volume fills and empties, its recovery folder grows past the cap, its path comes to lead onto
// another volume and its folder goes away.
TEST(CheckAudioStorage, ASinkOnTheSystemMountsAnswersAsTheFullCheck) {
  auto disk = test_support::Tmpfs::mount(512ull << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  async::testing::PausedClock paused;
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "roomy" / "s" / "audio-recovery");
  fs::create_directories(disk->path() / "s" / "audio-recovery");
  fs::create_directory_symlink(tmp.path() / "roomy", tmp.path() / "link");
  const auto dir = tmp.path() / "link" / "s";
  auto sink = session_audio_prepare(dir, 7, 0, false, SinkOptions{system_volumes, decode_audio_length});
  ASSERT_TRUE(sink) << sink.error().message;
  const auto frame = tone(1920);
  // The next append's check against the full one: both pass or both give `expected`.
  const auto check = [&](std::optional<std::string_view> expected, const char* step) {
    async::Clock::global().advance(std::chrono::seconds(5));
    const auto appended = recovery_chunk_append(*sink, frame, frame);
    const auto full = check_audio_storage(dir);
    ASSERT_EQ(appended.has_value(), full.has_value()) << step;
    ASSERT_EQ(appended.has_value(), !expected) << step;
    if (!appended) {
      EXPECT_EQ(appended.error().message, full.error().message) << step;
    }
    if (expected && !expected->empty()) {
      EXPECT_EQ(appended.error().message, *expected) << step;
    }
  };
  check(std::nullopt, "roomy");
  const auto big = tmp.path() / "roomy" / "s" / "audio-recovery" / "big.part";
  fs::resize_file((std::ofstream(big), big), kStorageLimitBytes);
  check(kRecoveryFullText, "recovery folder at its cap");
  fs::remove(big);
  check(std::nullopt, "recovery folder emptied");

  fs::remove(tmp.path() / "link");
  fs::create_directory_symlink(disk->path(), tmp.path() / "link");
  check(std::nullopt, "on the small volume");
  disk->fill(200ull << 20);
  check(kLowDiskText, "small volume filled");
  disk->unfill();
  check(std::nullopt, "small volume emptied");

  fs::remove(tmp.path() / "link");
  check("", "folder gone");
  fs::create_directory_symlink(tmp.path() / "roomy", tmp.path() / "link");  // where its chunk was opened
  EXPECT_TRUE(session_audio_close(std::move(*sink)));
}

void write_wav(const fs::path& path, std::uint16_t channels, std::size_t frames) {
  auto writer = audio_utils::WavWriter::create(path, {channels, 16000, 32, audio_utils::SampleFormat::Float});
  ASSERT_TRUE(writer);
  const auto samples = tone(frames * channels);
  for (float s : samples) ASSERT_TRUE(writer->write_float(s));
  ASSERT_TRUE(writer->finalize());
}

TEST(SessionAudioSink, EarlierWavBecomesTheMp3OrStaysWhenItCannotBeEncoded) {
  test_support::TempDir tmp;
  const auto good = tmp.path() / "good";
  fs::create_directories(good);
  write_wav(good / "audio.wav", 2, 16000);
  auto sink = session_audio_prepare(good, 1, 0, true, options());
  ASSERT_TRUE(sink) << sink.error().message;
  EXPECT_FALSE(sink->preserved());
  const auto block = tone(16000);
  ASSERT_TRUE(recovery_chunk_append(*sink, block, block));
  ASSERT_TRUE(session_audio_close(std::move(*sink)));
  EXPECT_FALSE(fs::exists(good / "audio.wav"));
  EXPECT_NEAR(decoded_seconds(good / "audio.mp3"), 2.0, 0.2);  // the earlier second, then the new one

  // Three channels: the encoder refuses them, the WAV stays and audio.mp3 starts fresh beside it;
  // the next prepare leaves that WAV alone.
  const auto odd = tmp.path() / "odd";
  fs::create_directories(odd);
  write_wav(odd / "audio.wav", 3, 1600);
  for (int round = 0; round < 2; ++round) {
    auto again = session_audio_prepare(odd, 1, 0, true, options());
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(session_audio_close(std::move(*again)));
    EXPECT_EQ(names_in(odd), (std::vector<std::string>{"audio-recovery", "audio.mp3", "audio.wav"}));
    auto reader = audio_utils::WavReader::open(odd / "audio.wav");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->spec().channels, 3);
  }
}

}  // namespace
}  // namespace listener_core
