#include "audio-utils/sound.hpp"

#include <algorithm>

#include "audio-utils/decoder.hpp"
#include "audio-utils/resample.hpp"

namespace audio_utils {

std::expected<SoundFrames, AudioUtilsError> decode_sound(std::span<const std::uint8_t> bytes, std::uint32_t sample_rate,
                                                         std::size_t channels) {
  auto decoder = AudioDecoder::from_bytes(bytes);
  if (!decoder) return std::unexpected(decoder.error());
  const std::size_t from = decoder->channel_count();
  auto samples = decode_resampled(std::move(*decoder), sample_rate);
  if (!samples) return std::unexpected(samples.error());
  const std::size_t frames = samples->size() / from;
  auto out = std::make_shared<std::vector<float>>(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) (*out)[f * channels + c] = (*samples)[f * from + std::min(c, from - 1)];
  }
  return out;
}

}  // namespace audio_utils
