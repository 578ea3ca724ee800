#include "mp3/convert.hpp"

#include <audio-test/signals.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace mp3 {
namespace {

using audio_utils::SampleFormat;
using audio_utils::WavReader;
using audio_utils::WavSpec;
using audio_utils::WavWriter;

void write_wav(const std::filesystem::path& path, const WavSpec& spec, const std::vector<float>& interleaved) {
  auto writer = WavWriter::create(path, spec);
  ASSERT_TRUE(writer);
  for (float s : interleaved) {
    if (spec.format == SampleFormat::Float) {
      ASSERT_TRUE(writer->write_float(s));
    } else {
      ASSERT_TRUE(writer->write_int(static_cast<std::int32_t>(s * 32767)));
    }
  }
  ASSERT_TRUE(writer->finalize());
}

std::vector<float> read_wav(const std::filesystem::path& path, WavSpec* spec = nullptr) {
  auto reader = WavReader::open(path);
  EXPECT_TRUE(reader);
  if (spec) *spec = reader->spec();
  std::vector<float> out;
  for (std::uint32_t i = 0; i < reader->sample_count(); ++i) out.push_back(*reader->read_float());
  return out;
}

bool only_file_is(const std::filesystem::path& dir, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  return found == names;
}

TEST(WavToMp3, MonoAndStereoRoundTripThroughDecodeToWav) {
  test_support::TempDir dir;
  // Mono 16-bit at 16 kHz.
  const auto tone = audio_test::sine(440, 16000, 5000);
  write_wav(dir.path() / "mono.wav", {.channels = 1, .sample_rate = 16000, .bits_per_sample = 16, .format = SampleFormat::Int},
            tone);
  ASSERT_TRUE(wav_to_mp3(dir.path() / "mono.wav", dir.path() / "mono.mp3"));
  ASSERT_TRUE(decode_to_wav(dir.path() / "mono.mp3", dir.path() / "mono-back.wav"));
  WavSpec spec;
  const auto mono = read_wav(dir.path() / "mono-back.wav", &spec);
  EXPECT_EQ(spec.channels, 1);
  EXPECT_EQ(spec.sample_rate, 16000u);
  EXPECT_EQ(spec.format, SampleFormat::Float);
  EXPECT_GE(mono.size(), tone.size());  // MP3 frames round up; nothing is lost
  EXPECT_GT(audio_test::best_correlation(mono, tone, 2400), 0.95);

  // Stereo float at 48 kHz, two different tones, odd sample count (last right sample is 0).
  const auto left = audio_test::sine(300, 48000, 24000), right = audio_test::sine(1200, 48000, 24000);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
  interleaved.pop_back();
  write_wav(dir.path() / "stereo.wav", {.channels = 2, .sample_rate = 48000}, interleaved);
  ASSERT_TRUE(wav_to_mp3(dir.path() / "stereo.wav", dir.path() / "stereo.mp3"));
  ASSERT_TRUE(decode_to_wav(dir.path() / "stereo.mp3", dir.path() / "stereo-back.wav"));
  const auto back = read_wav(dir.path() / "stereo-back.wav", &spec);
  EXPECT_EQ(spec.channels, 2);
  EXPECT_EQ(spec.sample_rate, 48000u);
  EXPECT_GT(audio_test::best_correlation(audio_test::channel_of(back, 2, 0), left, 3000), 0.95);
  EXPECT_GT(audio_test::best_correlation(audio_test::channel_of(back, 2, 1), right, 3000), 0.95);
  EXPECT_TRUE(only_file_is(dir.path(), {"mono.wav", "mono.mp3", "mono-back.wav", "stereo.wav", "stereo.mp3",
                                        "stereo-back.wav"}));
}

TEST(WavToMp3, FailuresLeaveTheOutputAsItWas) {
  test_support::TempDir dir;
  dir.write_file("out.mp3", "earlier");

  write_wav(dir.path() / "three.wav", {.channels = 3, .sample_rate = 16000}, std::vector<float>(30, 0.1f));
  auto three = wav_to_mp3(dir.path() / "three.wav", dir.path() / "out.mp3");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().to_string(), "unsupported channel count: 3 (expected 1 or 2)");

  // Headers the reader lets through with depths that cannot be converted.
  auto header = audio_utils::wav_header({.channels = 1, .sample_rate = 16000, .bits_per_sample = 16, .format = SampleFormat::Int}, 4);
  auto float16 = header;
  float16[20] = 3;  // IEEE float tag at 16 bits
  auto int40 = audio_utils::wav_header({.channels = 1, .sample_rate = 16000, .bits_per_sample = 32, .format = SampleFormat::Int}, 4);
  int40[34] = 40;
  std::string sample(4, '\0');
  dir.write_file("float16.wav", std::string(float16.begin(), float16.end()) + sample);
  dir.write_file("int40.wav", std::string(int40.begin(), int40.end()) + sample);
  auto f16 = wav_to_mp3(dir.path() / "float16.wav", dir.path() / "out.mp3");
  ASSERT_FALSE(f16);
  EXPECT_EQ(f16.error().to_string(), "unsupported float bit depth: 16");
  auto i40 = wav_to_mp3(dir.path() / "int40.wav", dir.path() / "out.mp3");
  ASSERT_FALSE(i40);
  EXPECT_EQ(i40.error().to_string(), "unsupported integer bit depth: 40");

  // A data chunk shorter than declared.
  auto declared = audio_utils::wav_header({.channels = 1, .sample_rate = 16000}, 4000);
  dir.write_file("short.wav", std::string(declared.begin(), declared.end()) + std::string(400, '\0'));
  auto short_data = wav_to_mp3(dir.path() / "short.wav", dir.path() / "out.mp3");
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().kind, Mp3Error::Kind::Wav);
  EXPECT_EQ(short_data.error().to_string(), "Failed to read enough bytes.");

  EXPECT_EQ(dir.read_file("out.mp3"), "earlier");
  EXPECT_TRUE(only_file_is(dir.path(), {"out.mp3", "three.wav", "float16.wav", "int40.wav", "short.wav"}));

  // Success replaces it; an empty data chunk gives what the flush returns.
  write_wav(dir.path() / "empty.wav", {.channels = 1, .sample_rate = 16000}, {});
  ASSERT_TRUE(wav_to_mp3(dir.path() / "empty.wav", dir.path() / "out.mp3"));
  EXPECT_NE(dir.read_file("out.mp3"), "earlier");
}

TEST(DecodeToWav, NonAudioFailsWithoutCreatingTheDestination) {
  test_support::TempDir dir;
  auto result = decode_to_wav(dir.write_file("a.mp3", std::string(3000, 'q')), dir.path() / "out.wav");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind, Mp3Error::Kind::AudioUtils);
  EXPECT_EQ(result.error().audio_utils->kind, audio_utils::AudioUtilsError::Kind::Decoder);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
}

TEST(DecodeToWav, SamplesBeyondFullScaleAreStoredUnchanged) {
  test_support::TempDir dir;
  const std::vector<float> loud = {1.5f, -2.25f, 0.5f, 3.0f};
  write_wav(dir.path() / "loud.wav", {.channels = 2, .sample_rate = 22050}, loud);
  ASSERT_TRUE(decode_to_wav(dir.path() / "loud.wav", dir.path() / "copy.wav"));
  EXPECT_EQ(read_wav(dir.path() / "copy.wav"), loud);
}

}  // namespace
}  // namespace mp3
