#include "vad-masking/mask.hpp"

#include <algorithm>
#include <cmath>

// The WebRTC detector ships in libwebrtc-audio-processing without a header of its own.
extern "C" {
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
int WebRtcVad_Process(WebRtcVadInst* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
}

namespace vad_masking {
namespace {

constexpr int kRate = 16000;

class WebRtcDetector final : public VoiceDetector {
 public:
  WebRtcDetector() : handle_(WebRtcVad_Create()) {
    if (handle_ && (WebRtcVad_Init(handle_) != 0 || WebRtcVad_set_mode(handle_, 0) != 0)) {
      WebRtcVad_Free(handle_);
      handle_ = nullptr;
    }
  }
  ~WebRtcDetector() override {
    if (handle_) WebRtcVad_Free(handle_);
  }
  WebRtcDetector(const WebRtcDetector&) = delete;
  WebRtcDetector& operator=(const WebRtcDetector&) = delete;

  std::expected<bool, int> is_speech(std::span<const std::int16_t> frame) override {
    if (!handle_) return std::unexpected(-1);
    int result = WebRtcVad_Process(handle_, kRate, frame.data(), frame.size());
    if (result < 0) return std::unexpected(result);
    return result == 1;
  }

 private:
  WebRtcVadInst* handle_;
};

std::int16_t to_i16(float sample) {
  return static_cast<std::int16_t>(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f));
}

}  // namespace

std::unique_ptr<VoiceDetector> make_webrtc_detector() { return std::make_unique<WebRtcDetector>(); }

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
