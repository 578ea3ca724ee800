#pragma once
// The audio file decoder: probes the container and codec of a file or of bytes in memory and pulls
// interleaved 32-bit float samples (one per channel, channel 0 first, then the next frame) at the
// stream's own rate and channel layout.
//
// It reads only through its own reader (no URL protocols, no nested files) and accepts only these
// containers: WAV, MP3, FLAC, Ogg, MP4/M4A/MOV, Matroska/WebM and CAF; and these codecs: PCM, IMA and
// Microsoft ADPCM, MP3, FLAC, Vorbis, Opus, AAC and ALAC. Sample formats are converted to float
// only; nothing is resampled or remixed here.
#include "audio-utils/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace audio_utils {

// A stream's total length as whole seconds and nanoseconds.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

class AudioDecoder {
 public:
  // Opens a file: `Io` when it cannot be opened, `Decoder` when it holds no audio this decoder reads.
  static std::expected<AudioDecoder, AudioUtilsError> open_file(const std::filesystem::path& path);
  // Decodes bytes held in memory; the bytes must outlive the decoder.
  static std::expected<AudioDecoder, AudioUtilsError> from_bytes(std::span<const std::uint8_t> bytes);

  AudioDecoder(AudioDecoder&&) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();

  std::uint32_t sample_rate() const;
  std::size_t channel_count() const;
  std::optional<Duration> total_duration() const;
  // The stream's frame count when it is exact before decoding: uncompressed samples in a WAV file
  // whose header agrees with the file's size. None otherwise.
  std::optional<std::uint64_t> exact_frame_count() const;
  // Before the first read: moves to frame `frame` of a stream with an exact frame count (as above),
  // so that the next read starts there; false (nothing moved) for other streams.
  bool seek_to_frame(std::uint64_t frame);

  // The next sample, or nothing at the end of the stream (a read or decode error also ends it).
  std::optional<float> next_sample();
  // Fills `out` with the next samples; returns how many were written (fewer only at the end).
  std::size_t read(std::span<float> out);

 private:
  struct State;
  explicit AudioDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The mean of the next frame's samples, or nothing at the end of the stream. A frame cut short by
// the end of the stream averages only the samples read.
std::optional<float> next_frame_mean(AudioDecoder& decoder);
// The means of the next frames, as next_frame_mean gives them one by one, into `means`; returns how
// many (fewer only at the end). `samples` is the caller's buffer for the frames' samples.
std::size_t read_frame_means(AudioDecoder& decoder, std::span<float> means, std::vector<float>& samples);

}  // namespace audio_utils
