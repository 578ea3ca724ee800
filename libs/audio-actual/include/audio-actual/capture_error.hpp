#pragma once
// The one capture error of the audio code, with its fixed display texts.
#include <string>

namespace audio_actual {

class CaptureError {
 public:
  enum class Kind {
    NoInputDevice,             // "no input device found"
    NoSoundServer,             // "sound_server_not_running" (pulse::kServerNotRunning)
    MicOpenFailed,             // "mic_open_failed"
    MicStreamSetupFailed,      // "mic_stream_setup_failed"
    MicInitFailed,             // "microphone capture initialization failed: {}"
    SpeakerStreamSetupFailed,  // "speaker_stream_setup_failed"
    SpeakerInitFailed,         // "system audio capture initialization failed: {}"
    MicResampleFailed,         // "mic_resample_failed"
    SpeakerResampleFailed,     // "speaker_resample_failed"
    MicStreamEnded,            // "mic_stream_ended"
    SpeakerStreamEnded,        // "speaker_stream_ended"
  };

  explicit CaptureError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string to_string() const;
  bool operator==(const CaptureError&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

// The system audio's start failing with `message`: NoSoundServer when it says no sound server runs,
// else SpeakerInitFailed with it.
CaptureError speaker_init_failed(std::string message);

}  // namespace audio_actual
