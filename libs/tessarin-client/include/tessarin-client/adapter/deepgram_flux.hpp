#pragma once
// Deepgram's turn-based live protocol (Flux, "/v2/listen"): the socket URL and the frame parser.
// The finalize frame is {"type":"CloseStream"} (finalize_message with LiveProtocol::deepgram_flux).
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::deepgram_flux {

struct FluxWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
};
constexpr auto json_schema(json::tag<FluxWord>) {
  return json::record<FluxWord>("FluxWord", json::field("word", &FluxWord::word),
                                json::field("start", &FluxWord::start), json::field("end", &FluxWord::end),
                                json::field("confidence", &FluxWord::confidence));
}

enum class TurnEvent { Update, StartOfTurn, EagerEndOfTurn, TurnResumed, EndOfTurn };
constexpr auto json_schema(json::tag<TurnEvent>) {
  return json::string_enum<TurnEvent>({{"Update", TurnEvent::Update},
                                       {"StartOfTurn", TurnEvent::StartOfTurn},
                                       {"EagerEndOfTurn", TurnEvent::EagerEndOfTurn},
                                       {"TurnResumed", TurnEvent::TurnResumed},
                                       {"EndOfTurn", TurnEvent::EndOfTurn}});
}

struct FluxTurnInfo {
  std::string request_id;
  TurnEvent event = TurnEvent::Update;
  double audio_window_start = 0;
  double audio_window_end = 0;
  std::string transcript;
  std::vector<FluxWord> words;
  std::optional<std::vector<std::string>> languages;
  std::optional<double> end_of_turn_confidence;
};
constexpr auto json_schema(json::tag<FluxTurnInfo>) {
  using R = FluxTurnInfo;
  return json::record<R>("variant FluxMessage::TurnInfo", json::field("request_id", &R::request_id).or_default(),
                         json::field("event", &R::event),
                         json::field("audio_window_start", &R::audio_window_start).or_default(),
                         json::field("audio_window_end", &R::audio_window_end).or_default(),
                         json::field("transcript", &R::transcript).or_default(),
                         json::field("words", &R::words).or_default(), json::field("languages", &R::languages),
                         json::field("end_of_turn_confidence", &R::end_of_turn_confidence));
}

struct FluxError {
  std::optional<std::string> description;
  std::optional<std::string> message;
};
constexpr auto json_schema(json::tag<FluxError>) {
  return json::record<FluxError>("variant FluxMessage::Error", json::field("description", &FluxError::description),
                                 json::field("message", &FluxError::message));
}

struct Connected {};
struct ConfigureSuccess {};
struct ConfigureFailure {};
struct Unknown {};

struct FluxMessage : std::variant<FluxTurnInfo, FluxError, Connected, ConfigureSuccess, ConfigureFailure, Unknown> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<FluxMessage>) {
  return json::internally_tagged<FluxMessage>(
      "FluxMessage", "type", json::alternative<FluxTurnInfo>("TurnInfo"),
      json::alternative<FluxError>("Error").alias("FatalError"), json::unit<Connected>("Connected"),
      json::unit<ConfigureSuccess>("ConfigureSuccess"), json::unit<ConfigureFailure>("ConfigureFailure"),
      json::catch_all<Unknown>("Unknown"));
}

// The socket URL: the base's path made "/v2/listen", ws(s) by host, then the base's own pairs,
// model (a Flux model, else flux-general-multi), encoding, sample_rate, language_hint (multi only),
// keyterm and the custom pairs.
Url deepgram_flux_build_ws_url(std::string_view api_base, const tessarin_interface::ListenParams& params);

// Responses of one frame; an unreadable frame is logged and gives none.
std::vector<tessarin_interface::StreamResponse> deepgram_flux_parse_response(std::string_view text);

class DeepgramFluxLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::deepgram; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t) const override {
    return deepgram_flux_build_ws_url(tagged_base, params);
  }
};

}  // namespace tessarin_client::deepgram_flux
