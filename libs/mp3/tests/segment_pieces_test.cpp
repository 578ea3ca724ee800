#include "mp3/convert.hpp"
#include "mp3/frames.hpp"
#include "mp3/segment.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

namespace mp3 {
namespace {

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

std::filesystem::path write_mono(const std::filesystem::path& path, std::uint32_t rate, const std::vector<float>& samples) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = 1, .sample_rate = rate});
  EXPECT_TRUE(writer);
  for (float s : samples) EXPECT_TRUE(writer->write_float(s));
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

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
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
    const auto source = write_mono(dir.path() / "source.wav", rate, source_samples);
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
  const auto source = write_mono(dir.path() / "source.wav", 16000, syllables(16000, 576 * 256 * 4));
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
  {
    auto writer = audio_utils::WavWriter::create(dir.path() / "rec.wav", {.channels = 2, .sample_rate = 16000});
    ASSERT_TRUE(writer && writer->write_floats(interleaved) && writer->finalize());
  }
  const auto recording = dir.path() / "audio.mp3";
  ASSERT_TRUE(wav_to_mp3(dir.path() / "rec.wav", recording));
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
