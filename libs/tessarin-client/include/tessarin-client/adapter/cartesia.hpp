#pragma once
// Cartesia's turn-based live socket: the URL and the event parser. The finalize frame is
// {"type":"close"} (finalize_message(AdapterKind::cartesia)).
#include <cstdint>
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

namespace tessarin_client::cartesia {

inline constexpr std::string_view kApiVersion = "2026-03-01";

struct Connected { std::string request_id; };
struct TurnStart { std::string request_id; };
struct TurnUpdate { std::string transcript, request_id; };
struct TurnEagerEnd { std::string transcript, request_id; };
struct TurnResume { std::string request_id; };
struct TurnEnd { std::string transcript, request_id; };
struct Done { std::string request_id; };
struct Error {
  std::string title;
  std::optional<std::string> message;
  std::optional<std::int32_t> status_code;
};

template <class R>
constexpr auto request_only(std::string_view name) {
  return json::record<R>(name, json::field("request_id", &R::request_id));
}
template <class R>
constexpr auto turn_text(std::string_view name) {
  return json::record<R>(name, json::field("transcript", &R::transcript), json::field("request_id", &R::request_id));
}
constexpr auto json_schema(json::tag<Connected>) { return request_only<Connected>("variant CartesiaEvent::Connected"); }
constexpr auto json_schema(json::tag<TurnStart>) { return request_only<TurnStart>("variant CartesiaEvent::TurnStart"); }
constexpr auto json_schema(json::tag<TurnResume>) { return request_only<TurnResume>("variant CartesiaEvent::TurnResume"); }
constexpr auto json_schema(json::tag<Done>) { return request_only<Done>("variant CartesiaEvent::Done"); }
constexpr auto json_schema(json::tag<TurnUpdate>) { return turn_text<TurnUpdate>("variant CartesiaEvent::TurnUpdate"); }
constexpr auto json_schema(json::tag<TurnEagerEnd>) {
  return turn_text<TurnEagerEnd>("variant CartesiaEvent::TurnEagerEnd");
}
constexpr auto json_schema(json::tag<TurnEnd>) { return turn_text<TurnEnd>("variant CartesiaEvent::TurnEnd"); }
constexpr auto json_schema(json::tag<Error>) {
  return json::record<Error>("variant CartesiaEvent::Error", json::field("title", &Error::title),
                             json::field("message", &Error::message), json::field("status_code", &Error::status_code));
}

struct CartesiaEvent
    : std::variant<Connected, TurnStart, TurnUpdate, TurnEagerEnd, TurnResume, TurnEnd, Done, Error> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<CartesiaEvent>) {
  return json::internally_tagged<CartesiaEvent>(
      "CartesiaEvent", "type", json::alternative<Connected>("connected"), json::alternative<TurnStart>("turn.start"),
      json::alternative<TurnUpdate>("turn.update"), json::alternative<TurnEagerEnd>("turn.eager_end"),
      json::alternative<TurnResume>("turn.resume"), json::alternative<TurnEnd>("turn.end"),
      json::alternative<Done>("done"), json::alternative<Error>("error"));
}

// One text frame as an event; only white space may follow the value.
std::expected<CartesiaEvent, json::Error> cartesia_event_from_text(std::string_view text);

// The socket URL: default_live_url for Cartesia, then the base's pairs, model (ink-2 unless another
// model is named), encoding pcm_s16le, sample_rate and cartesia_version.
Url cartesia_build_ws_url(std::string_view api_base, const tessarin_interface::ListenParams& params);

// The Results response of a turn's transcript.
tessarin_interface::StreamResponse cartesia_turn_response(std::string transcript, std::string request_id, bool final);

// Responses of one frame (none or one); an unreadable frame is logged and gives none.
std::vector<tessarin_interface::StreamResponse> cartesia_parse_response(std::string_view text);

class CartesiaLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::cartesia; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t) const override {
    return cartesia_build_ws_url(tagged_base, params);
  }
};

}  // namespace tessarin_client::cartesia
