#pragma once
// The one LAME wrapper: constant bitrate (64 kbit/s mono, 128 kbit/s stereo), quality 2, every other
// setting at LAME's default. Samples reach LAME as 16-bit integers.
#include "mp3/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace mp3 {

// Clamp to [-1, 1], times 32767, truncated toward zero: 1.0 gives 32767, 0.5 gives 16383.
std::int16_t f32_to_i16(float sample);

class Mp3Encoder {
 public:
  // `channels` must be 1 or 2 (LAME refuses others).
  static std::expected<Mp3Encoder, Mp3Error> create(std::uint32_t sample_rate, int channels);

  Mp3Encoder(Mp3Encoder&&) noexcept;
  Mp3Encoder& operator=(Mp3Encoder&&) noexcept;
  ~Mp3Encoder();

  int channels() const { return channels_; }
  // Samples per channel in one MP3 frame, and the samples of silence LAME puts before the input.
  int frame_samples() const;
  int encoder_delay() const;

  // Each appends to `out`, growing it first so that LAME always has room.
  std::expected<void, Mp3Error> encode_mono(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out);
  // The shorter channel is padded with zeros.
  std::expected<void, Mp3Error> encode_stereo(std::span<const std::int16_t> left, std::span<const std::int16_t> right,
                                              std::vector<std::uint8_t>& out);
  std::expected<void, Mp3Error> encode_stereo_f32(std::span<const float> left, std::span<const float> right,
                                                  std::vector<std::uint8_t>& out);
  // Encodes what LAME still holds, less the last input samples it keeps for a stream that follows on.
  std::expected<void, Mp3Error> flush(std::vector<std::uint8_t>& out);
  // Ends the stream: what LAME holds is encoded, padded with silence, so every input sample is in the
  // output. The encoder takes no more input.
  std::expected<void, Mp3Error> flush_to_end(std::vector<std::uint8_t>& out);

 private:
  std::expected<void, Mp3Error> flush(std::vector<std::uint8_t>& out, bool to_end);
  struct Lame;
  explicit Mp3Encoder(std::unique_ptr<Lame> lame, int channels);
  std::expected<void, Mp3Error> encode(const std::int16_t* left, const std::int16_t* right, std::size_t n,
                                       std::vector<std::uint8_t>& out);
  std::unique_ptr<Lame> lame_;
  int channels_ = 1;
  std::vector<std::int16_t> left_i16_, right_i16_;  // encode_stereo_f32's conversion, kept between calls
};

}  // namespace mp3
