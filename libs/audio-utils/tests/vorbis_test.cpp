#include "audio-utils/vorbis.hpp"
#include "audio-utils/wav.hpp"

#include <audio-test/signals.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace audio_utils {
namespace {

std::vector<float> read_all(WavReader& reader) {
  std::vector<float> out;
  for (std::uint32_t i = 0; i < reader.sample_count(); ++i) out.push_back(*reader.read_float());
  return out;
}

TEST(VorbisToWav, KeepsOrMixesTheChannels) {
  test_support::TempDir dir;
  const auto left = audio_test::sine(440, 48000, 48000, 0.4f);
  const auto right = audio_test::sine(440, 48000, 48000, 0.4f, 0.3);
  audio_test::write_ogg_vorbis(dir.path() / "in.ogg", 48000, {left, right});

  ASSERT_TRUE(vorbis_to_wav(dir.path() / "in.ogg", dir.path() / "stereo.wav", false));
  auto stereo = WavReader::open(dir.path() / "stereo.wav");
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->spec().channels, 2);
  EXPECT_EQ(stereo->spec().sample_rate, 48000u);
  EXPECT_EQ(stereo->spec().format, SampleFormat::Float);
  EXPECT_EQ(stereo->sample_count(), 2u * 48000);  // every frame back, no resampling
  const auto both = read_all(*stereo);
  EXPECT_GT(audio_test::correlation(audio_test::channel_of(both, 2, 0), left), 0.99);
  EXPECT_GT(audio_test::correlation(audio_test::channel_of(both, 2, 1), right), 0.99);

  ASSERT_TRUE(vorbis_to_wav(dir.path() / "in.ogg", dir.path() / "mono.wav", true));
  auto mono = WavReader::open(dir.path() / "mono.wav");
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->spec().channels, 1);
  const auto mixed = read_all(*mono);
  ASSERT_EQ(mixed.size(), 48000u);
  for (std::size_t k = 0; k < mixed.size(); k += 997)
    EXPECT_FLOAT_EQ(mixed[k], (both[2 * k] + both[2 * k + 1]) / 2);
}

TEST(VorbisToWav, Failures) {
  test_support::TempDir dir;
  auto not_vorbis = vorbis_to_wav(dir.write_file("a.ogg", std::string(5000, 'z')), dir.path() / "out.wav", false);
  ASSERT_FALSE(not_vorbis);
  EXPECT_EQ(not_vorbis.error().kind, AudioUtilsError::Kind::Vorbis);
  EXPECT_EQ(not_vorbis.error().to_string(), "VorbisFile function ov_open_callbacks failed: NotVorbis");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));

  auto missing = vorbis_to_wav(dir.path() / "missing.ogg", dir.path() / "out.wav", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AudioUtilsError::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));

  audio_test::write_ogg_vorbis(dir.path() / "in.ogg", 16000, {std::vector<float>(1000, 0.1f)});
  auto no_folder = vorbis_to_wav(dir.path() / "in.ogg", dir.path() / "nope" / "out.wav", false);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, AudioUtilsError::Kind::Wav);
}

}  // namespace
}  // namespace audio_utils
