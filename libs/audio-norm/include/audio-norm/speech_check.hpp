#pragma once
// Whether a recording holds speech in any channel: decoded with its channels kept (audio-utils' own
// reader), converted to 16 kHz by linear interpolation, each channel's 10 ms frames of 16-bit samples
// handed to a WebRTC frame detector of its own in mode 0. The first voiced frame answers true and ends
// the reading; false only for a file decoded to its declared end. One frame per channel is held.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vad/frame_vad.hpp>

namespace audio_norm {

// The failures' texts: the system's or the decoder's own message, "audio_duration_unknown" (no stated
// length, or zero), "audio_sample_invalid" (a sample that is not finite), "audio_decode_incomplete"
// (the decoding ended more than one frame short of the stated length), "voice activity detection
// failed".
struct SpeechCheckError {
  std::string message;
  const std::string& to_string() const { return message; }
};

using FrameVadFactory = std::function<std::unique_ptr<vad::FrameVad>()>;

std::expected<bool, SpeechCheckError> audio_file_has_speech(const std::filesystem::path& file,
                                                            const FrameVadFactory& make_detector = vad::frame_vad_new);

// The session folder's recording, as the vault finds it (the first of audio.mp3, audio.wav, audio.ogg).
using RecordingFinder = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& session_dir)>;

// audio_file_has_speech of the folder's recording; "audio_not_found" when it has none.
std::expected<bool, std::string> session_audio_has_speech(const std::filesystem::path& session_dir,
                                                          const RecordingFinder& find_recording);

}  // namespace audio_norm
