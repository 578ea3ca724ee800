#include "dictation-plugin/errors.hpp"

namespace dictation {

std::string DictationError::text() const {
  switch (kind) {
    case Kind::NotSupported: return "not supported on this platform";
    case Kind::AlreadyActive: return "voice recording is already active";
    case Kind::NotActive: return "voice recording is not active";
    case Kind::CaptureFailed: return "microphone capture failed: " + cause;
    case Kind::RecordingFailed: return "voice recording failed: " + cause;
    case Kind::TaskFailed: return "voice recording task failed: " + cause;
    case Kind::UnknownRecording: return "unknown voice recording";
  }
  return {};
}

}  // namespace dictation
