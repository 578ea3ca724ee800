#pragma once
// Whether an audio file holds speech anywhere: decoded with its channels kept, converted to 16 kHz,
// and each channel's 10 ms frames handed to a WebRTC detector of its own in quality mode. The first
// frame of speech in any channel answers true and ends the reading; a silent file is read to its end.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vad-masking/mask.hpp"

namespace vad_masking {

// The failures' texts: the system's or the decoder's own message, "audio_duration_unknown" (the file
// states no length, or zero), "audio_sample_invalid" (a sample that is not finite), "voice activity
// detection failed", "audio_decode_incomplete" (the decoding ended more than one frame short of the
// stated length).
struct SpeechCheckError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// One detector per channel; make_webrtc_detector unless a test hands another.
using DetectorFactory = std::function<std::unique_ptr<VoiceDetector>()>;

std::expected<bool, SpeechCheckError> audio_file_has_speech(const std::filesystem::path& file,
                                                            const DetectorFactory& make_detector = make_webrtc_detector);

}  // namespace vad_masking
