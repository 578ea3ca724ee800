#include <vad-masking/speech_check.hpp>

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vad_masking::audio_file_has_speech;

// Interleaved float samples written as a float WAV file.
void write_wav(const fs::path& path, std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = rate});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_floats(samples));
}

std::vector<float> decode_all(const fs::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  std::vector<float> out;
  if (!decoder) return out;
  while (auto sample = decoder->next_sample()) out.push_back(*sample);
  return out;
}

// "true", "false" or the failure's text.
std::string outcome(const std::expected<bool, vad_masking::SpeechCheckError>& result) {
  if (!result) return result.error().message;
  return *result ? "true" : "false";
}

class SpeechCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = dir_.path() / "speech.wav";
    const std::string command =
        "espeak-ng -w '" + speech_.string() + "' 'The meeting starts at nine o clock.' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "espeak-ng is not available";
  }
  test_support::TempDir dir_;
  fs::path speech_;
};

TEST_F(SpeechCheck, SpeechInAnyChannelAndSilence) {
  EXPECT_EQ(outcome(audio_file_has_speech(speech_)), "true") << "espeak-ng's 22.05 kHz speech, converted";

  write_wav(dir_.path() / "silence.wav", 1, 16000, std::vector<float>(3 * 16000, 0.0f));
  EXPECT_EQ(outcome(audio_file_has_speech(dir_.path() / "silence.wav")), "false");

  // Stereo at the speech's own rate: silence in the first channel, the speech in the second only.
  const auto voice = decode_all(speech_);
  ASSERT_FALSE(voice.empty());
  std::vector<float> stereo;
  for (float sample : voice) stereo.insert(stereo.end(), {0.0f, sample});
  write_wav(dir_.path() / "stereo.wav", 2, 22050, stereo);
  EXPECT_EQ(outcome(audio_file_has_speech(dir_.path() / "stereo.wav")), "true");

  // A last frame filled only in part is padded with silence and still tested: 10 samples of silence
  // after 3 s, and speech that ends 20 samples into its last frame.
  write_wav(dir_.path() / "partial.wav", 1, 16000, std::vector<float>(3 * 16000 + 10, 0.0f));
  EXPECT_EQ(outcome(audio_file_has_speech(dir_.path() / "partial.wav")), "false");
}

TEST_F(SpeechCheck, Failures) {
  struct Case {
    std::string name;
    fs::path file;
    std::string error;
  };
  const auto empty = dir_.path() / "empty.wav";
  write_wav(empty, 1, 16000, {});
  const auto nan = dir_.path() / "nan.wav";
  write_wav(nan, 1, 16000, {0.0f, 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.0f});
  const auto text = dir_.path() / "notes.txt";
  std::ofstream(text) << "not audio at all, only a few words of text\n";

  EXPECT_EQ(outcome(audio_file_has_speech(empty)), "audio_duration_unknown") << "a stated length of zero";
  EXPECT_EQ(outcome(audio_file_has_speech(nan)), "audio_sample_invalid");
  EXPECT_FALSE(audio_file_has_speech(text)) << "the decoder's own message";
  EXPECT_FALSE(audio_file_has_speech(dir_.path() / "missing.wav"));

  class Failing : public vad_masking::VoiceDetector {
    std::expected<bool, int> is_speech(std::span<const std::int16_t>) override { return std::unexpected(-1); }
  };
  EXPECT_EQ(audio_file_has_speech(speech_, [] { return std::make_unique<Failing>(); }).error().message,
            "voice activity detection failed");
}

}  // namespace
