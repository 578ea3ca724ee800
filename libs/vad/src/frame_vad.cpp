#include <vad/frame_vad.hpp>

// The WebRTC detector ships in libwebrtc-audio-processing without a header of its own.
extern "C" {
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
int WebRtcVad_Process(WebRtcVadInst* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
}

namespace vad {
namespace {

constexpr int kRate = 16000;

class WebRtcDetector final : public FrameVad {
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

}  // namespace

std::unique_ptr<FrameVad> frame_vad_new() { return std::make_unique<WebRtcDetector>(); }

std::expected<bool, FrameVadError> frame_vad_classify(FrameVad& detector, std::span<const std::int16_t> frame) {
  auto speech = detector.is_speech(frame);
  if (!speech) return std::unexpected(FrameVadError{});
  return *speech;
}

}  // namespace vad
