#include "audio-utils/error.hpp"

namespace audio_utils {

std::string AudioUtilsError::to_string() const {
  switch (kind) {
    case Kind::ChannelDataLengthMismatch:
      return "vorbis channel data length mismatch for channel " + std::to_string(value);
    case Kind::UnsupportedChannelCount: return "unsupported channel count " + std::to_string(value);
    case Kind::InvalidSampleRate: return "invalid sample rate " + std::to_string(value);
    case Kind::EmptyChannelData: return "vorbis channel data is empty";
    case Kind::TooManyChannels: return "too many channels: " + std::to_string(value);
    default: return message;
  }
}

}  // namespace audio_utils
