#include "tessarin-client/local_sorvel_live.hpp"

#include <algorithm>

#include "transcribe-sorvel/response.hpp"

namespace tessarin_client::local_sorvel_live {

using namespace tessarin_interface;
using transcribe_sorvel::SorvelEngine;
using transcribe_sorvel::SorvelLiveSession;
using transcribe_sorvel::SorvelModel;
using transcribe_sorvel::SorvelSegment;

namespace {

constexpr double kFinishDuration = 0.05;

LiveBridgeError failure(LiveBridgeStep step, std::string text) {
  return LiveBridgeError{LiveBridgeEngine::sorvel, step, std::move(text)};
}

class SorvelDriver final : public on_device_live::BridgeDriver {
 public:
  SorvelDriver(SorvelEngine& engine, SorvelLiveSession session, SorvelModel model)
      : engine_(engine), session_(std::move(session)), model_(model) {}

  on_device_live::BridgeResponses append(int channel, std::vector<float> samples, double start) override {
    const double duration = static_cast<double>(samples.size()) / on_device_live::kSampleRate;
    auto segments = engine_.live_append(session_, std::move(samples), channel);
    if (!segments) return std::unexpected(failure(LiveBridgeStep::Append, segments.error().to_string()));
    return responses(*segments, start, duration);
  }
  on_device_live::BridgeResponses finish(int channel, double end) override {
    auto segments = engine_.live_finish(session_, channel);
    if (!segments) return std::unexpected(failure(LiveBridgeStep::Finalize, segments.error().to_string()));
    return responses(*segments, end, kFinishDuration);
  }
  void close() override { engine_.live_close(std::move(session_)); }
  bool appends_when_empty() const override { return false; }
  LiveBridgeEngine engine() const override { return LiveBridgeEngine::sorvel; }
  std::string_view log_target() const override { return "tessarin_client::local_sorvel_live"; }
  std::string_view echo_event() const override { return "sorvel_echo_dominant_mic_chunk_suppressed"; }
  std::string_view finalize_failed_event() const override { return "sorvel_live_finalize_failed"; }

 private:
  std::vector<StreamResponse> responses(const std::vector<SorvelSegment>& segments, double start, double duration) {
    std::vector<StreamResponse> out;
    for (const auto& segment : segments) out.push_back(segment_response(segment, model_, start, duration));
    return out;
  }

  SorvelEngine& engine_;
  SorvelLiveSession session_;
  SorvelModel model_;
};

}  // namespace

async::Task<std::expected<SorvelLiveSession, LiveBridgeError>> start_bridge_session(SorvelEngine& engine,
                                                                                   SorvelModel model) {
  auto job = async::spawn_blocking([&engine, model] { return engine.live_start(model); });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(failure(LiveBridgeStep::StartJoin, joined.error().to_string()));
  if (!*joined) co_return std::unexpected(failure(LiveBridgeStep::Start, joined->error().to_string()));
  co_return std::move(**joined);
}

on_device_live::BridgeStream spawn_single_stream(SorvelEngine& engine, SorvelLiveSession session, SorvelModel model,
                                                 int channel, async::MpscReceiver<SingleItem> input) {
  return on_device_live::spawn_single_bridge_stream(std::make_shared<SorvelDriver>(engine, std::move(session), model),
                                                    channel, std::move(input));
}

on_device_live::BridgeStream spawn_dual_stream(SorvelEngine& engine, SorvelLiveSession session, SorvelModel model,
                                               async::MpscReceiver<DualItem> input) {
  return on_device_live::spawn_dual_bridge_stream(std::make_shared<SorvelDriver>(engine, std::move(session), model),
                                                  std::move(input));
}

StreamResponse segment_response(const SorvelSegment& segment, SorvelModel model, double start, double duration) {
  return on_device_live::segment_transcript(segment.transcript, start, std::max(duration, 0.05), segment.is_final,
                                            segment.channel, transcribe_sorvel::sorvel_metadata(model));
}

}  // namespace tessarin_client::local_sorvel_live
