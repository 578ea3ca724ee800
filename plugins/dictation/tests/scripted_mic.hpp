#pragma once
// A microphone the test feeds: each open hands out a fresh stream whose items the test sends.
#include <future>
#include <optional>
#include <string>
#include <tuple>

#include <async/clock.hpp>
#include <async/mpsc.hpp>
#include <audio-actual/capture_stream.hpp>
#include <listener-core/session/types.hpp>

#include "dictation-plugin/recorder.hpp"

namespace dictation {

class ScriptedMic : public listener_core::AudioProvider {
 public:
  std::expected<audio_actual::CaptureStream, std::string> open_mic_stream(std::optional<std::string> device,
                                                                          std::uint32_t rate, std::size_t chunk) override {
    if (gate) gate->wait();
    opened_with = {device, rate, chunk};
    if (open_error) return std::unexpected(*open_error);
    auto [sender, receiver] = async::mpsc_unbounded<audio_actual::CaptureItem>();
    feed.emplace(std::move(sender));
    return audio_actual::CaptureStream(std::move(receiver), async::CancelToken{}, async::JoinHandle<void>{});
  }

  // One block of `mic` samples, and echo-cancelled ones when given, at once (from any thread). False once
  // the stream is gone.
  bool push(float mic, std::optional<float> aec = std::nullopt) {
    audio_actual::CaptureFrame f;
    f.mic = std::make_shared<const std::vector<float>>(kDictationBlockSize, mic);
    if (aec) f.mic_aec = std::make_shared<const std::vector<float>>(kDictationBlockSize, *aec);
    return feed->try_send(std::move(f)).has_value();
  }
  // The same 100 ms after the last one, on the project clock.
  async::Task<bool> frame(float mic, std::optional<float> aec = std::nullopt) {
    co_await async::sleep(std::chrono::milliseconds(100));
    co_return push(mic, aec);
  }
  void error(audio_actual::CaptureError e) { (void)feed->try_send(std::move(e)); }
  void end() { feed.reset(); }

  std::optional<std::string> open_error;
  std::shared_future<void>* gate = nullptr;
  std::tuple<std::optional<std::string>, std::uint32_t, std::size_t> opened_with;
  std::optional<async::MpscSender<audio_actual::CaptureItem>> feed;
};

}  // namespace dictation
