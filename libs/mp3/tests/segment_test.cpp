#include "mp3/convert.hpp"
#include "mp3/segment.hpp"
#include "mp3/frames.hpp"

#include <audio-test/signals.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

namespace mp3 {
namespace {

std::filesystem::path write_source(const test_support::TempDir& dir, std::uint16_t channels,
                                   const std::vector<float>& interleaved, std::uint32_t rate = 16000) {
  const auto path = dir.path() / "source.wav";
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = rate});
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

// Voiced syllables: a few harmonics of a gliding pitch under a 4 Hz envelope that falls to silence
// between them, so that the encoder's reservoir fills in the pauses and drains in the syllables.
std::vector<float> syllables(std::uint32_t rate, std::size_t frames) {
  std::vector<float> out(frames);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * pitch / rate;
    const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t));
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
    out[i] = static_cast<float>(0.4 * envelope * v);
  }
  return out;
}

// Runs each job on a thread of its own, joined when the runner goes.
struct ThreadRunner {
  std::vector<std::thread> threads;
  ~ThreadRunner() {
    for (auto& t : threads) t.join();
  }
  SegmentPieces pieces(std::size_t count, std::uint64_t seam_frames = 16) {
    return {count, [this](std::move_only_function<void()> job) { threads.emplace_back(std::move(job)); }, seam_frames};
  }
};

double energy(std::span<const float> a, std::span<const float> b, std::size_t from, std::size_t n) {
  double sum = 0;
  for (std::size_t i = from; i < from + n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

// A segment encoded in pieces decodes to as many samples as the segment encoded whole, and frame by
// frame it strays from the source no further than the whole encoding does: no gap and no click at
// any join. Where no frame fits a join (none tried), the encoder before it goes on, which is the
// whole encoding byte for byte; jobs that never run are run by the writer, with the same bytes.
TEST(WriteMp3SegmentInPieces, JoinsDecodeLikeTheWholeEncodingAroundEverySeam) {
  for (const std::uint32_t rate : {16000u, 48000u}) {
    SCOPED_TRACE(rate);
    test_support::TempDir dir;
    const std::uint64_t frame_samples = rate >= 32000 ? 1152 : 576;
    const auto source_samples = syllables(rate, static_cast<std::size_t>(frame_samples * 256 * 3 + 5000));
    const auto source = write_source(dir, 1, source_samples, rate);
    for (const char* folder : {"whole", "pieces", "unjoined", "unrun"}) std::filesystem::create_directory(dir.path() / folder);
    const audio_utils::Duration all{3600, 0};
    const auto whole = write_mp3_segment(source, dir.path() / "whole", all, 0);
    ASSERT_TRUE(whole);

    ThreadRunner runner;
    SegmentProgress progress;
    const auto pieced = write_mp3_segment(source, dir.path() / "pieces", all, 0, &progress, runner.pieces(3));
    ASSERT_TRUE(pieced) << pieced.error().to_string();
    EXPECT_EQ(progress.now().state, SegmentProgress::State::complete);
    EXPECT_EQ(progress.now().bytes, std::filesystem::file_size(*pieced));
    const auto whole_bytes = bytes_of(*whole);
    const auto pieced_bytes = bytes_of(*pieced);
    EXPECT_NE(pieced_bytes, whole_bytes) << "no piece was joined";
    const auto walk = walk_mpeg_frames(*pieced);
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->skipped_bytes, 0u);
    EXPECT_EQ(walk->whole_frames_end, pieced_bytes.size());

    const auto a = decode_all(*whole);
    const auto b = decode_all(*pieced);
    ASSERT_EQ(a.size(), b.size());
    // The decoded samples lag the source by the encoder's and the decoder's delay.
    std::size_t lag = 0;
    double best = -1;
    for (std::size_t d = 0; d < 3000; ++d) {
      double c = 0;
      for (std::size_t i = 0; i < 20000; ++i) c += a[i + d + 4000] * source_samples[i + 4000];
      if (c > best) best = c, lag = d;
    }
    std::vector<float> aligned(a.size(), 0.0f);
    for (std::size_t i = 0; i + lag < a.size() && i < source_samples.size(); ++i) aligned[i + lag] = source_samples[i];
    const std::size_t window = frame_samples / 2;
    const std::vector<float> silence(a.size(), 0.0f);
    double worst = 0;
    for (std::size_t at = 0; at + window <= std::min<std::size_t>(a.size(), source_samples.size()); at += window) {
      const double whole_error = energy(a, aligned, at, window);
      const double pieced_error = energy(b, aligned, at, window);
      const double signal = energy(aligned, silence, at, window);
      // Twice the whole encoding's error, a twentieth of the signal (the encoders settle differently in
      // a quiet tail), and a floor of -60 dB full scale; a gap or a click costs about the signal or more.
      EXPECT_LE(pieced_error, 2 * whole_error + 0.05 * signal + 1e-6 * static_cast<double>(window))
          << "samples " << at << " to " << at + window;
      worst = std::max(worst, pieced_error - whole_error);
    }
    RecordProperty("worst_extra_error_" + std::to_string(rate), std::to_string(worst));

    if (rate != 16000) continue;  // the cheaper rate shows the rest
    const auto unjoined = write_mp3_segment(source, dir.path() / "unjoined", all, 0, nullptr, runner.pieces(3, 0));
    ASSERT_TRUE(unjoined);
    EXPECT_EQ(bytes_of(*unjoined), whole_bytes);
    SegmentPieces unrun{3, [](std::move_only_function<void()>) {}};
    const auto by_writer = write_mp3_segment(source, dir.path() / "unrun", all, 0, nullptr, unrun);
    ASSERT_TRUE(by_writer);
    EXPECT_EQ(bytes_of(*by_writer), pieced_bytes);
  }
}

// An abandoned segment stops its writer and its pieces' jobs; the writer returns only once none runs.
TEST(WriteMp3SegmentInPieces, AnAbandonedSegmentStopsEveryPiece) {
  test_support::TempDir dir;
  const auto source = write_source(dir, 1, syllables(16000, 576 * 256 * 4));
  SegmentProgress progress;
  progress.abandon();
  ThreadRunner runner;
  const auto stopped = write_mp3_segment(source, dir.path(), {3600, 0}, 0, &progress, runner.pieces(4));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(progress.wait_past(0).state, SegmentProgress::State::failed);
}

// The app's own recording (16 kHz stereo MP3) decoded in pieces side by side gives the samples
// file of one decode, byte for byte.
TEST(WriteSegmentSamplesInPieces, PiecesDecodeToTheSamplesOfOneDecode) {
  test_support::TempDir dir;
  const auto voice = syllables(16000, 16000 * 56);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < voice.size(); ++i) interleaved.insert(interleaved.end(), {voice[i], 0.5f * voice[(i + 300) % voice.size()]});
  const auto recording = dir.path() / "audio.mp3";
  ASSERT_TRUE(wav_to_mp3(write_source(dir, 2, interleaved), recording));
  const auto once = write_segment_samples(recording, dir.path() / "once.wav");
  ASSERT_TRUE(once);
  ThreadRunner runner;
  const auto pieced = write_segment_samples(recording, dir.path() / "pieces.wav", runner.pieces(3));
  ASSERT_TRUE(pieced) << pieced.error().to_string();
  EXPECT_EQ(*pieced, *once);
  EXPECT_EQ(bytes_of(dir.path() / "pieces.wav"), bytes_of(dir.path() / "once.wav"));
}

}  // namespace
}  // namespace mp3
