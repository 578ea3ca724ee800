#pragma once
// The error of the MP3 component: LAME failures, segment and WAV conversion failures.
#include <audio-utils/error.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace mp3 {

struct Mp3Error {
  enum class Kind {
    LameInit,
    LameConfig,
    LameBuild,
    LameEncode,
    LameFlush,
    InvalidSegmentDuration,
    Io,
    AudioUtils,
    UnsupportedChannelCount,
    UnsupportedFloatBitDepth,
    UnsupportedIntBitDepth,
    Wav,
  };

  Kind kind;
  std::string message;  // status name, duration text, or the wrapped error's text
  std::uint64_t value = 0;
  std::optional<audio_utils::AudioUtilsError> audio_utils;  // for `AudioUtils`

  std::string to_string() const;

  static Mp3Error io(std::string text) { return {Kind::Io, std::move(text)}; }
  static Mp3Error wav(std::string text) { return {Kind::Wav, std::move(text)}; }
  static Mp3Error from(audio_utils::AudioUtilsError error) {
    auto text = error.to_string();
    return {Kind::AudioUtils, std::move(text), 0, std::move(error)};
  }
};

}  // namespace mp3
