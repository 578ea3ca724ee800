#include "audio-actual/capture_error.hpp"

#include <pulse/connection.hpp>

namespace audio_actual {

std::string CaptureError::to_string() const {
  switch (kind_) {
    case Kind::NoInputDevice: return "no input device found";
    case Kind::NoSoundServer: return std::string(pulse::kServerNotRunning);
    case Kind::MicOpenFailed: return "mic_open_failed";
    case Kind::MicStreamSetupFailed: return "mic_stream_setup_failed";
    case Kind::MicInitFailed: return "microphone capture initialization failed: " + message_;
    case Kind::SpeakerStreamSetupFailed: return "speaker_stream_setup_failed";
    case Kind::SpeakerInitFailed: return "system audio capture initialization failed: " + message_;
    case Kind::MicResampleFailed: return "mic_resample_failed";
    case Kind::SpeakerResampleFailed: return "speaker_resample_failed";
    case Kind::MicStreamEnded: return "mic_stream_ended";
    case Kind::SpeakerStreamEnded: return "speaker_stream_ended";
  }
  return message_;
}

CaptureError speaker_init_failed(std::string message) {
  if (message == pulse::kServerNotRunning) return CaptureError(CaptureError::Kind::NoSoundServer);
  return CaptureError(CaptureError::Kind::SpeakerInitFailed, std::move(message));
}

}  // namespace audio_actual
