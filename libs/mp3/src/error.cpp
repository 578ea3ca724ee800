#include "mp3/error.hpp"

namespace mp3 {

std::string Mp3Error::to_string() const {
  switch (kind) {
    case Kind::LameInit: return "failed to create LAME encoder";
    case Kind::LameConfig: return "LAME configuration error: " + message;
    case Kind::LameBuild: return "LAME build error: " + message;
    case Kind::LameEncode: return "LAME encode error: " + message;
    case Kind::LameFlush: return "LAME flush error: " + message;
    case Kind::InvalidSegmentDuration: return "invalid segment duration: " + message;
    case Kind::UnsupportedChannelCount:
      return "unsupported channel count: " + std::to_string(value) + " (expected 1 or 2)";
    case Kind::UnsupportedFloatBitDepth: return "unsupported float bit depth: " + std::to_string(value);
    case Kind::UnsupportedIntBitDepth: return "unsupported integer bit depth: " + std::to_string(value);
    case Kind::Io:
    case Kind::AudioUtils:
    case Kind::Wav: return message;
  }
  return message;
}

}  // namespace mp3
