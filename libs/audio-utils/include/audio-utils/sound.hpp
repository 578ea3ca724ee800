#pragma once
// A sound decoded whole for an output stream: the container and codec are recognised from the bytes,
// the samples come at the stream's rate, and the sound's channels are mapped onto the stream's (a mono
// sound plays on every channel; channels beyond the stream's are left out).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "audio-utils/error.hpp"
#include "audio-utils/playback.hpp"

namespace audio_utils {

std::expected<SoundFrames, AudioUtilsError> decode_sound(std::span<const std::uint8_t> bytes, std::uint32_t sample_rate,
                                                         std::size_t channels);

}  // namespace audio_utils
