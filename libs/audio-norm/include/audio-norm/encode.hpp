#pragma once
// Any audio file the decoder reads, as a compact MP3 at an input rate of 16000 Hz: two channels at
// 128 kbit/s when the source has exactly two, else one channel (the mean of each frame) at 64 kbit/s.
// Samples are only clamped (no loudness normalisation). The MP3 is written to a temporary file,
// forced to the storage device and renamed onto the final path only when it is complete and not
// empty. Blocking.
#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>
#include <mp3/buffered_file.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace audio_norm {

struct AudioNormError {
  enum class Kind { Io, Decoder, Resampler, EmptyInput, Mp3Encoding };
  Kind kind;
  std::string message;

  std::string to_string() const;
};

// Receives the fraction of the work done.
using Progress = std::function<void(double)>;

// One channel of sinc resampling to 16000 Hz in chunks of 1024 frames.
class NormResampler {
 public:
  static std::expected<NormResampler, AudioNormError> create(std::uint32_t source_rate);

  std::vector<float>& input() { return input_[0]; }
  std::size_t chunk_size() const { return audio_utils::SincResampler::kChunkFrames; }
  std::uint64_t frames_emitted() const { return emitted_; }
  // Resamples the chunk in the input buffer (the first `valid` frames count with `partial`, the rest
  // is silence) and returns the new frames; the input buffer is empty afterwards.
  std::expected<std::vector<float>, AudioNormError> process(bool partial, std::size_t valid);

 private:
  explicit NormResampler(audio_utils::SincResampler resampler);
  audio_utils::SincResampler resampler_;
  audio_utils::ChannelBuffers input_, output_;
  std::size_t delay_ = 0;
  std::uint64_t emitted_ = 0;
};

// Writes the whole MP3 stream of `source` into `writer` (flushed at the end) and returns the number
// of MP3 bytes written.
std::expected<std::uint64_t, AudioNormError> encode_normalized(const std::filesystem::path& source,
                                                               std::optional<audio_utils::Duration> limit,
                                                               const Progress& progress, mp3::BufferedFile& writer);

std::expected<std::filesystem::path, AudioNormError> normalize_to_mp3(const std::filesystem::path& source,
                                                                      const std::filesystem::path& temporary,
                                                                      const std::filesystem::path& final_path,
                                                                      std::optional<audio_utils::Duration> limit,
                                                                      const Progress& progress);

}  // namespace audio_norm
