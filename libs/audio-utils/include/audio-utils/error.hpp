#pragma once
// The error of the audio utilities: decoding, resampling, WAV and Ogg Vorbis conversions. Each kind
// keeps the text of what failed; the kinds with a number build their text from it.
#include <cstdint>
#include <string>

namespace audio_utils {

struct AudioUtilsError {
  enum class Kind {
    Resample,
    ResamplerConstruction,
    Decoder,
    Resampler,
    Io,
    Wav,
    Vorbis,
    ChannelDataLengthMismatch,
    UnsupportedChannelCount,
    InvalidSampleRate,
    EmptyChannelData,
    TooManyChannels,
  };

  Kind kind;
  std::string message;       // the wrapped error's text (wrapping kinds)
  std::uint64_t value = 0;   // channel index, count or rate (numeric kinds)

  std::string to_string() const;

  static AudioUtilsError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static AudioUtilsError decoder(std::string message) { return {Kind::Decoder, std::move(message)}; }
  static AudioUtilsError wav(std::string message) { return {Kind::Wav, std::move(message)}; }
  static AudioUtilsError numeric(Kind kind, std::uint64_t value) { return {kind, {}, value}; }
};

}  // namespace audio_utils
