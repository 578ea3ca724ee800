#pragma once
// xAI's live protocol: the socket URL (all settings in its query) and the reading of its events.
// The finalize frame is {"type":"audio.done"} (finalize_message(AdapterKind::xai)). The adapter's
// clones share the channel count of the latest URL it built, which the parser reports.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::xai_live {

struct XaiWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::int32_t> speaker;
};
constexpr auto json_schema(json::tag<XaiWord>) {
  return json::record<XaiWord>("XaiWord", json::field("text", &XaiWord::text), json::field("start", &XaiWord::start),
                               json::field("end", &XaiWord::end), json::field("speaker", &XaiWord::speaker));
}

struct XaiEvent {
  std::string type;
  std::string text;
  std::vector<XaiWord> words;
  std::optional<bool> is_final;
  std::optional<bool> speech_final;
  std::optional<double> start;
  std::optional<double> duration;
  std::optional<std::int32_t> channel_index;
  std::optional<std::string> message;
};
constexpr auto json_schema(json::tag<XaiEvent>) {
  using R = XaiEvent;
  return json::record<R>("XaiEvent", json::field("type", &R::type), json::field("text", &R::text).or_default(),
                         json::field("words", &R::words).or_default(), json::field("is_final", &R::is_final),
                         json::field("speech_final", &R::speech_final), json::field("start", &R::start),
                         json::field("duration", &R::duration), json::field("channel_index", &R::channel_index),
                         json::field("message", &R::message));
}

class XaiLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::xai; }
  // An unusable base gives an empty URL, which the request builder refuses.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  std::vector<tessarin_interface::StreamResponse> parse_response(std::string_view text) const;

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> channels_ = std::make_shared<std::atomic<std::uint8_t>>(1);
};

}  // namespace tessarin_client::xai_live
