#include "mp3/convert.hpp"
#include "mp3/segment.hpp"

#include <audio-test/signals.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace mp3 {
namespace {

std::filesystem::path write_source(const test_support::TempDir& dir, std::uint16_t channels,
                                   const std::vector<float>& interleaved) {
  const auto path = dir.path() / "source.wav";
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = 16000});
  for (float s : interleaved) EXPECT_TRUE(writer->write_float(s));
  EXPECT_TRUE(writer->finalize());
  return path;
}

std::vector<float> decode_all(const std::filesystem::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  EXPECT_TRUE(decoder);
  std::vector<float> out;
  while (auto s = decoder->next_sample()) out.push_back(*s);
  return out;
}

TEST(SplitIntoMp3Segments, CutsEveryFullDurationAndKeepsTheRest) {
  test_support::TempDir dir;
  const auto tone = audio_test::sine(350, 16000, 40000);  // 2.5 s
  const auto source = write_source(dir, 1, tone);
  std::filesystem::create_directory(dir.path() / "out");
  auto paths = split_into_mp3_segments(source, dir.path() / "out", {1, 0});
  ASSERT_TRUE(paths) << paths.error().to_string();
  ASSERT_EQ(paths->size(), 3u);
  EXPECT_EQ((*paths)[2].filename(), "segment-0002.mp3");
  const std::size_t expected_frames[] = {16000, 16000, 8000};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto decoded = decode_all((*paths)[i]);
    // MP3 frames round up to 576-sample granules plus the encoder's start-up delay.
    EXPECT_GE(decoded.size(), expected_frames[i]);
    EXPECT_LT(decoded.size(), expected_frames[i] + 3 * 1152);
    std::span<const float> part(tone.data() + i * 16000, expected_frames[i]);
    EXPECT_GT(audio_test::best_correlation(decoded, part, 2400), 0.95) << i;
  }
}

TEST(SplitIntoMp3Segments, ExactMultipleAndStereoAveraging) {
  test_support::TempDir dir;
  // Left and right cancel out except for a small common part: the average is that part.
  const auto common = audio_test::sine(500, 16000, 16000, 0.3f);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < common.size(); ++i) interleaved.insert(interleaved.end(), {common[i] + 0.5f, common[i] - 0.5f});
  const auto source = write_source(dir, 2, interleaved);
  auto paths = split_into_mp3_segments(source, dir.path(), {0, 500'000'000});
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_GT(audio_test::best_correlation(decode_all((*paths)[0]), std::span(common).first(8000), 2400), 0.95);
}

TEST(SplitIntoMp3Segments, InvalidDurationsCreateNoFile) {
  test_support::TempDir dir;
  const auto source = write_source(dir, 1, std::vector<float>(1000, 0.1f));
  std::filesystem::create_directory(dir.path() / "out");
  for (auto [duration, text] : {std::pair{audio_utils::Duration{0, 0}, "0ns"}, std::pair{audio_utils::Duration{0, 999'999}, "999.999µs"}}) {
    auto result = split_into_mp3_segments(source, dir.path() / "out", duration);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), std::string("invalid segment duration: ") + text);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));

  auto empty = split_into_mp3_segments(write_source(dir, 1, {}), dir.path() / "out", {1, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each segment written on its own, from its own place in the source, is the split's segment byte for
// byte; the count is the split's; the last segment stops at the source's end and none lies past it.
TEST(WriteMp3Segment, EachSegmentOnItsOwnIsTheSplitsSegment) {
  struct Case {
    std::uint16_t channels;
    audio_utils::SampleFormat format;
    std::uint16_t bits;
    std::size_t frames;  // at 16 kHz; segments of 1 s
  };
  for (const auto& c : {Case{1, audio_utils::SampleFormat::Int, 16, 40000}, Case{2, audio_utils::SampleFormat::Float, 32, 48000},
                        Case{2, audio_utils::SampleFormat::Int, 24, 16001}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits, " << c.frames << " frames");
    test_support::TempDir dir;
    const auto source = dir.path() / "source.wav";
    {
      auto writer = audio_utils::WavWriter::create(
          source, {.channels = c.channels, .sample_rate = 16000, .bits_per_sample = c.bits, .format = c.format});
      ASSERT_TRUE(writer);
      const auto tone = audio_test::sine(350, 16000, c.frames * c.channels);
      for (std::size_t i = 0; i < tone.size(); ++i) {
        const float v = tone[i] * (i % 3 ? 0.5f : 0.9f);
        ASSERT_TRUE(c.format == audio_utils::SampleFormat::Float
                        ? writer->write_float(v)
                        : writer->write_int(static_cast<std::int32_t>(v * ((1 << (c.bits - 1)) - 1))));
      }
      ASSERT_TRUE(writer->finalize());
    }
    std::filesystem::create_directories(dir.path() / "split");
    std::filesystem::create_directories(dir.path() / "each");
    const auto split = split_into_mp3_segments(source, dir.path() / "split", {1, 0});
    ASSERT_TRUE(split);
    const auto count = count_mp3_segments(source, {1, 0});
    ASSERT_TRUE(count && *count);
    ASSERT_EQ(**count, split->size());
    for (std::size_t i = 0; i < split->size(); ++i) {
      SegmentProgress progress;
      const auto path = write_mp3_segment(source, dir.path() / "each", {1, 0}, i, &progress);
      ASSERT_TRUE(path) << path.error().to_string();
      EXPECT_EQ(bytes_of(*path), bytes_of((*split)[i])) << i;
      EXPECT_EQ(progress.now().state, SegmentProgress::State::complete);
      EXPECT_EQ(progress.now().bytes, std::filesystem::file_size(*path));
    }
    const auto past = write_mp3_segment(source, dir.path() / "each", {1, 0}, split->size());
    ASSERT_FALSE(past);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "each" / segment_file_name(split->size())));
  }
}

// Sources whose frame count is not known before decoding take the whole split; a writer whose
// progress is abandoned stops and its readers see the failure.
TEST(WriteMp3Segment, CompressedSourcesAreNotCountedAndAnAbandonedWriterStops) {
  test_support::TempDir dir;
  const auto wav = write_source(dir, 1, audio_test::sine(350, 16000, 16000 * 30));
  const auto mp3 = dir.path() / "source.mp3";
  ASSERT_TRUE(wav_to_mp3(wav, mp3));
  const auto count = count_mp3_segments(mp3, {1, 0});
  ASSERT_TRUE(count);
  EXPECT_FALSE(*count);
  EXPECT_FALSE(write_mp3_segment(mp3, dir.path(), {1, 0}, 0));

  SegmentProgress progress;
  progress.abandon();
  const auto stopped = write_mp3_segment(wav, dir.path(), {30, 0}, 0, &progress);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(progress.wait_past(0).state, SegmentProgress::State::failed);
}

// A compressed source's samples decoded once: each segment written from them on its own is the
// source's split segment byte for byte (stereo averaged first, the torn end of the decode kept); a
// source that cannot be decoded leaves no file.
TEST(WriteSegmentSamples, SegmentsFromTheDecodedSamplesAreTheCompressedSourcesSplit) {
  test_support::TempDir dir;
  std::vector<float> interleaved;
  const auto tone = audio_test::sine(350, 16000, 16000 * 5 / 2);
  for (std::size_t i = 0; i < tone.size(); ++i) interleaved.insert(interleaved.end(), {tone[i], 0.3f * tone[(i + 40) % tone.size()]});
  const auto mp3 = dir.path() / "audio.mp3";
  ASSERT_TRUE(wav_to_mp3(write_source(dir, 2, interleaved), mp3));  // 16 kHz stereo at 128 kbit/s
  std::filesystem::resize_file(mp3, std::filesystem::file_size(mp3) - 100);  // its last frame torn
  std::filesystem::create_directories(dir.path() / "split");
  std::filesystem::create_directories(dir.path() / "each");
  const auto split = split_into_mp3_segments(mp3, dir.path() / "split", {1, 0});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 3u);

  const auto samples = dir.path() / "samples.wav";
  const auto frames = write_segment_samples(mp3, samples);
  ASSERT_TRUE(frames) << frames.error().to_string();
  EXPECT_EQ(std::filesystem::file_size(samples), 68 + 4 * *frames);
  const auto count = count_mp3_segments(samples, {1, 0});
  ASSERT_TRUE(count && *count);
  ASSERT_EQ(**count, split->size());
  for (std::size_t i = 0; i < split->size(); ++i) {
    const auto path = write_mp3_segment(samples, dir.path() / "each", {1, 0}, i);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(bytes_of(*path), bytes_of((*split)[i])) << i;
  }

  std::ofstream(dir.path() / "bad.mp3") << "not audio";
  EXPECT_FALSE(write_segment_samples(dir.path() / "bad.mp3", dir.path() / "bad.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.wav"));
}

}  // namespace
}  // namespace mp3
