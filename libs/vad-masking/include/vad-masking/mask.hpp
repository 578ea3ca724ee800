#pragma once
// Silencing, in place, the parts of a 16 kHz mono stream that hold no speech. Buffers are cut into
// frames of 10, 20 or 30 ms (chosen on the first non-empty buffer); quiet frames count as no speech
// without asking the detector; a few frames stay open after speech (hangover); the state carries over
// between buffers. A detector error counts as speech, so audio is passed on rather than lost.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <vad/frame_vad.hpp>

namespace vad_masking {

// A voice-activity detector for 16-bit samples at 16000 Hz in frames of 160, 320 or 480 samples.
using VoiceDetector = vad::FrameVad;

// The WebRTC Gaussian-mixture detector in its quality mode (mode 0, the least aggressive).
std::unique_ptr<VoiceDetector> make_webrtc_detector();

struct VadMaskConfig {
  std::size_t hangover_frames = 6;
  float energy_threshold = 0.0005f;
  bool start_in_speech = true;
};

class StreamingVadMask {
 public:
  // Without a detector, the WebRTC one is created with the first non-empty buffer.
  explicit StreamingVadMask(VadMaskConfig config, std::unique_ptr<VoiceDetector> detector = nullptr);

  void process(std::span<float> buffer);

  std::optional<std::size_t> frame_size() const { return frame_size_; }

 private:
  bool decide(std::span<const float> piece);

  VadMaskConfig config_;
  std::unique_ptr<VoiceDetector> detector_;
  std::optional<std::size_t> frame_size_;
  std::vector<std::int16_t> scratch_;
  bool speaking_;
  std::size_t hangover_ = 0;
};

// The frame size for a first buffer of `n` samples.
std::size_t choose_frame_size(std::size_t n);

}  // namespace vad_masking
