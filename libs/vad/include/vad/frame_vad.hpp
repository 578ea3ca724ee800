#pragma once
// The WebRTC voice-activity frame detector for 16-bit samples at 16000 Hz, in frames of 10, 20 or 30 ms
// (160, 320 or 480 samples). Each detector keeps its adaptive state between frames.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vad {

class FrameVad {
 public:
  virtual ~FrameVad() = default;
  // Speech or not; an error as the detector's status.
  virtual std::expected<bool, int> is_speech(std::span<const std::int16_t> frame) = 0;
};

// A fresh WebRTC detector in mode 0 (quality, the least aggressive of its four modes).
std::unique_ptr<FrameVad> frame_vad_new();

struct FrameVadError {
  std::string to_string() const { return "voice activity detection failed"; }
};
// The detector's verdict on one frame; its own error details are dropped.
std::expected<bool, FrameVadError> frame_vad_classify(FrameVad& detector, std::span<const std::int16_t> frame);

}  // namespace vad
