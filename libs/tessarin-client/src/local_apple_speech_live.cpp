#include "tessarin-client/local_apple_speech_live.hpp"

#include <algorithm>
#include <cmath>

#include "transcribe-speechanalyzer/response.hpp"

namespace tessarin_client::local_apple_speech_live {

using namespace tessarin_interface;
using transcribe_speechanalyzer::AppleSpeechEngine;
using transcribe_speechanalyzer::AppleSpeechLiveSession;
using transcribe_speechanalyzer::AppleSpeechSegment;

namespace {

LiveBridgeError failure(LiveBridgeStep step, std::string text) {
  return LiveBridgeError{LiveBridgeEngine::apple_speech, step, std::move(text)};
}

std::vector<StreamResponse> responses(const std::vector<AppleSpeechSegment>& segments) {
  std::vector<StreamResponse> out;
  for (const auto& segment : segments) out.push_back(segment_response(segment));
  return out;
}

class AppleSpeechDriver final : public on_device_live::BridgeDriver {
 public:
  AppleSpeechDriver(AppleSpeechEngine& engine, AppleSpeechLiveSession session) : engine_(engine), session_(session) {}

  // The engine hands the session flag back through `session_` before its result is looked at.
  on_device_live::BridgeResponses append(int channel, std::vector<float> samples, double) override {
    auto segments = engine_.live_append(session_, std::move(samples), channel);
    if (!segments) return std::unexpected(failure(LiveBridgeStep::Append, segments.error().to_string()));
    return responses(*segments);
  }
  on_device_live::BridgeResponses finish(int channel, double) override {
    auto segments = engine_.live_finish(session_, channel);
    if (!segments) return std::unexpected(failure(LiveBridgeStep::Finalize, segments.error().to_string()));
    return responses(*segments);
  }
  void close() override { (void)engine_.live_stop(session_); }  // a failed stop is ignored
  bool appends_when_empty() const override { return true; }
  LiveBridgeEngine engine() const override { return LiveBridgeEngine::apple_speech; }
  std::string_view log_target() const override { return "tessarin_client::local_apple_speech_live"; }
  std::string_view echo_event() const override { return "apple_speech_echo_dominant_mic_chunk_suppressed"; }
  std::string_view finalize_failed_event() const override { return "apple_speech_live_finalize_failed"; }

 private:
  AppleSpeechEngine& engine_;
  AppleSpeechLiveSession session_;
};

}  // namespace

async::Task<std::expected<AppleSpeechLiveSession, LiveBridgeError>> start_bridge_session(AppleSpeechEngine& engine,
                                                                                        std::string locale) {
  auto job = async::spawn_blocking([&engine, locale = std::move(locale)] { return engine.live_start(locale); });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(failure(LiveBridgeStep::StartJoin, joined.error().to_string()));
  if (!*joined) co_return std::unexpected(failure(LiveBridgeStep::Start, joined->error().to_string()));
  co_return **joined;
}

on_device_live::BridgeStream spawn_single_stream(AppleSpeechEngine& engine, AppleSpeechLiveSession session, int channel,
                                                 async::MpscReceiver<SingleItem> input) {
  return on_device_live::spawn_single_bridge_stream(std::make_shared<AppleSpeechDriver>(engine, session), channel,
                                                    std::move(input));
}

on_device_live::BridgeStream spawn_dual_stream(AppleSpeechEngine& engine, AppleSpeechLiveSession session,
                                               async::MpscReceiver<DualItem> input) {
  return on_device_live::spawn_dual_bridge_stream(std::make_shared<AppleSpeechDriver>(engine, session),
                                                  std::move(input));
}

StreamResponse segment_response(const AppleSpeechSegment& segment) {
  const double start = std::isnan(segment.start) ? 0.0 : std::max(segment.start, 0.0);
  const double difference = segment.end - segment.start;
  const double duration = std::isnan(difference) ? 0.05 : std::max(difference, 0.05);
  auto r = on_device_live::segment_transcript(segment.transcript, start, duration, segment.is_final, segment.channel,
                                              transcribe_speechanalyzer::apple_speech_metadata());
  if (!segment.words.empty()) {
    auto& words = r.channel.alternatives.at(0).words;
    words.clear();
    for (const auto& w : segment.words) {
      StreamWord word;
      word.word = w.text;
      word.punctuated_word = w.text;
      word.start = w.start;
      word.end = std::isnan(w.end) ? w.start + 0.05 : std::max(w.end, w.start + 0.05);
      word.confidence = w.confidence.value_or(1.0);
      words.push_back(std::move(word));
    }
  }
  return r;
}

}  // namespace tessarin_client::local_apple_speech_live
