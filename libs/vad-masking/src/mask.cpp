#include "vad-masking/mask.hpp"

#include <algorithm>
#include <cmath>

namespace vad_masking {
namespace {

std::int16_t to_i16(float sample) {
  return static_cast<std::int16_t>(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f));
}

}  // namespace

std::unique_ptr<VoiceDetector> make_webrtc_detector() { return vad::frame_vad_new(); }

std::size_t choose_frame_size(std::size_t n) {
  for (std::size_t k : {480u, 320u, 160u})
    if (n >= k && n % k == 0) return k;
  auto pad = [n](std::size_t k) { return n % k == 0 ? 0 : k - n % k; };
  if (pad(480) <= pad(320) && pad(480) <= pad(160)) return 480;
  if (pad(320) > pad(160)) return 160;
  return 320;
}

StreamingVadMask::StreamingVadMask(VadMaskConfig config, std::unique_ptr<VoiceDetector> detector)
    : config_(config), detector_(std::move(detector)), speaking_(config.start_in_speech) {}

void StreamingVadMask::process(std::span<float> buffer) {
  if (buffer.empty()) return;
  if (!frame_size_) {
    frame_size_ = choose_frame_size(buffer.size());
    scratch_.assign(*frame_size_, 0);
    if (!detector_) detector_ = make_webrtc_detector();
  }
  for (std::size_t at = 0; at < buffer.size(); at += *frame_size_) {
    auto piece = buffer.subspan(at, std::min(*frame_size_, buffer.size() - at));
    if (!decide(piece)) std::fill(piece.begin(), piece.end(), 0.0f);
  }
}

bool StreamingVadMask::decide(std::span<const float> piece) {
  float energy = 0;
  for (float s : piece) energy += s * s;
  const float rms = std::sqrt(energy / static_cast<float>(piece.size()));
  if (!(rms < config_.energy_threshold)) {
    std::fill(scratch_.begin(), scratch_.end(), std::int16_t{0});
    std::transform(piece.begin(), piece.end(), scratch_.begin(), to_i16);
    auto speech = detector_->is_speech(scratch_);
    if (!speech || *speech) {
      speaking_ = true;
      hangover_ = 0;
      return true;
    }
  }
  if (speaking_ && hangover_ < config_.hangover_frames) {
    ++hangover_;
    return true;
  }
  speaking_ = false;
  hangover_ = 0;
  return false;
}

}  // namespace vad_masking
