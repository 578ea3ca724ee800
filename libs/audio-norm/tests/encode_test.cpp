#include "audio-norm/encode.hpp"

#include <audio-test/signals.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace audio_norm {
namespace {

std::filesystem::path write_wav(const test_support::TempDir& dir, const std::string& name, std::uint16_t channels,
                                std::uint32_t rate, const std::vector<float>& interleaved) {
  const auto path = dir.path() / name;
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = rate});
  for (float s : interleaved) EXPECT_TRUE(writer->write_float(s));
  EXPECT_TRUE(writer->finalize());
  return path;
}

std::vector<float> decode(const std::filesystem::path& path, std::size_t& channels, std::uint32_t& rate) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  EXPECT_TRUE(decoder);
  channels = decoder->channel_count();
  rate = decoder->sample_rate();
  std::vector<float> out;
  while (auto s = decoder->next_sample()) out.push_back(*s);
  return out;
}

TEST(NormalizeToMp3, StereoAt16kHzStaysStereoWithoutResampling) {
  test_support::TempDir dir;
  const auto left = audio_test::sine(400, 16000, 16000), right = audio_test::sine(900, 16000, 16000);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
  const auto source = write_wav(dir, "in.wav", 2, 16000, interleaved);
  std::vector<double> progress;
  auto done = normalize_to_mp3(source, dir.path() / "audio.mp3.tmp", dir.path() / "audio.mp3", std::nullopt,
                               [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "audio.mp3.tmp"));
  std::size_t channels;
  std::uint32_t rate;
  const auto back = decode(dir.path() / "audio.mp3", channels, rate);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(rate, 16000u);
  EXPECT_GE(back.size() / 2, 16000u);
  EXPECT_GT(audio_test::best_correlation(audio_test::channel_of(back, 2, 0), left, 2400), 0.95);
  EXPECT_GT(audio_test::best_correlation(audio_test::channel_of(back, 2, 1), right, 2400), 0.95);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
}

TEST(NormalizeToMp3, SixChannelsAt48kHzBecomeTheirMeanAt16kHz) {
  test_support::TempDir dir;
  const auto tone = audio_test::sine(300, 48000, 72000, 0.3f);  // 1.5 s
  std::vector<float> interleaved;
  for (float s : tone)
    for (int c = 0; c < 6; ++c) interleaved.push_back(c < 3 ? s + 0.1f : s - 0.1f);  // the offsets cancel in the mean
  const auto source = write_wav(dir, "in.wav", 6, 48000, interleaved);
  ASSERT_TRUE(normalize_to_mp3(source, dir.path() / "t.tmp", dir.path() / "sub" / "audio.mp3", std::nullopt, {}));
  std::size_t channels;
  std::uint32_t rate;
  const auto back = decode(dir.path() / "sub" / "audio.mp3", channels, rate);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(rate, 16000u);
  EXPECT_GE(back.size(), 24000u);  // at least ceil(72000 × 16000 / 48000) frames
  EXPECT_GT(audio_test::best_correlation(back, audio_test::sine(300, 16000, 24000, 0.3f), 2400), 0.95);
}

TEST(NormalizeToMp3, ALimitCutsTheSource) {
  test_support::TempDir dir;
  const auto source = write_wav(dir, "in.wav", 1, 44100, audio_test::sine(440, 44100, 88200));
  ASSERT_TRUE(normalize_to_mp3(source, dir.path() / "t.tmp", dir.path() / "a.mp3", audio_utils::Duration{0, 500'000'000}, {}));
  std::size_t channels;
  std::uint32_t rate;
  const auto back = decode(dir.path() / "a.mp3", channels, rate);
  EXPECT_GE(back.size(), 8000u);
  EXPECT_LT(back.size(), 8000u + 3 * 1152 + 2048);
}

TEST(NormalizeToMp3, FailuresKeepTheEarlierFileAndRemoveTheTemporaryOne) {
  test_support::TempDir dir;
  dir.write_file("audio.mp3", "earlier");
  const auto empty = write_wav(dir, "empty.wav", 1, 16000, {});
  const auto sound = write_wav(dir, "sound.wav", 1, 16000, std::vector<float>(1000, 0.1f));
  const auto tmp = dir.path() / "audio.mp3.tmp";
  int progress_calls = 0;
  auto count = [&](double) { ++progress_calls; };

  auto no_frames = normalize_to_mp3(empty, tmp, dir.path() / "audio.mp3", std::nullopt, count);
  ASSERT_FALSE(no_frames);
  EXPECT_EQ(no_frames.error().to_string(), "audio_import_empty_input");
  EXPECT_EQ(progress_calls, 0);

  auto zero_limit = normalize_to_mp3(sound, tmp, dir.path() / "audio.mp3", audio_utils::Duration{0, 0}, {});
  ASSERT_FALSE(zero_limit);
  EXPECT_EQ(zero_limit.error().kind, AudioNormError::Kind::EmptyInput);

  auto not_audio = normalize_to_mp3(dir.write_file("x.bin", std::string(2000, 'x')), tmp, dir.path() / "audio.mp3",
                                    std::nullopt, {});
  ASSERT_FALSE(not_audio);
  EXPECT_EQ(not_audio.error().kind, AudioNormError::Kind::Decoder);

  auto missing = normalize_to_mp3(dir.path() / "missing.wav", tmp, dir.path() / "audio.mp3", std::nullopt, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AudioNormError::Kind::Io);

  EXPECT_EQ(dir.read_file("audio.mp3"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(tmp));

  // A stale temporary file is replaced; success replaces the earlier file.
  dir.write_file("audio.mp3.tmp", "stale");
  ASSERT_TRUE(normalize_to_mp3(sound, tmp, dir.path() / "audio.mp3", std::nullopt, {}));
  EXPECT_NE(dir.read_file("audio.mp3"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(NormResampler, DrainsToTheExpectedLength) {
  // 1.5 s at 48 kHz needs at least 24000 output frames.
  auto resampler = NormResampler::create(48000);
  ASSERT_TRUE(resampler);
  std::uint64_t frames = 0;
  for (std::size_t fed = 0; fed < 72000;) {
    const auto n = std::min<std::size_t>(1024, 72000 - fed);
    resampler->input().assign(n, 0.2f);
    fed += n;
    ASSERT_TRUE(resampler->process(n < 1024, n));
  }
  while (resampler->frames_emitted() < 24000) ASSERT_TRUE(resampler->process(true, 0));
  frames = resampler->frames_emitted();
  EXPECT_GE(frames, 24000u);
  EXPECT_LT(frames, 24000u + 700);
}

}  // namespace
}  // namespace audio_norm
