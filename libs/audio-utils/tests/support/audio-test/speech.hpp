#pragma once
// A spoken sentence (espeak-ng) as 16 kHz mono samples, for the tests of speech detectors.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>

namespace audio_test {

// None when espeak-ng is not installed or its file does not decode.
inline std::optional<std::vector<float>> spoken_16k(const std::filesystem::path& dir,
                                                    const std::string& text = "The meeting starts at nine o clock.") {
  const auto wav = dir / "spoken.wav";
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto decoder = audio_utils::AudioDecoder::open_file(wav);
  if (!decoder) return std::nullopt;
  auto samples = audio_utils::decode_resampled(std::move(*decoder), 16000);
  if (!samples) return std::nullopt;
  return std::move(*samples);
}

}  // namespace audio_test
