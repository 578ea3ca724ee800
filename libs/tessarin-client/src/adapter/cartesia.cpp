#include "tessarin-client/adapter/cartesia.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_error.hpp"

namespace tessarin_client::cartesia {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::cartesia::live";

std::string unix_seconds_text() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? std::string() : std::to_string(seconds);
}

}  // namespace

std::expected<CartesiaEvent, json::Error> cartesia_event_from_text(std::string_view text) {
  return json::from_text<CartesiaEvent>(text);
}

Url cartesia_build_ws_url(std::string_view api_base, const ListenParams& params) {
  auto start = default_live_url(CloudProvider::cartesia, api_base);
  if (!start) base::panic(start.error().to_string());
  Url url = std::move(start->url);
  QueryPairs pairs = std::move(start->query);
  const bool default_model =
      !params.model || *params.model == "ink-whisper" || *params.model == "cloud" || *params.model == "auto";
  pairs.emplace_back("model", default_model ? std::string("ink-2") : *params.model);
  pairs.emplace_back("encoding", "pcm_s16le");
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  pairs.emplace_back("cartesia_version", std::string(kApiVersion));
  set_query_pairs(url, pairs);
  return url;
}

StreamResponse cartesia_turn_response(std::string transcript, std::string request_id, bool final) {
  TranscriptResponse result;
  result.is_final = result.speech_final = final;
  result.channel_index = {0, 1};
  result.channel.alternatives.push_back(StreamAlternatives{std::move(transcript), {}, 1.0, {"en"}});
  result.metadata.request_id = std::move(request_id);
  result.metadata.model_info.name = "ink-2";
  return result;
}

std::vector<StreamResponse> cartesia_parse_response(std::string_view text) {
  auto event = cartesia_event_from_text(text);
  if (!event) {
    log_unreadable_frame(kLogTarget, "cartesia_json_parse_failed", text.size());
    return {};
  }
  struct Map {
    std::vector<StreamResponse> operator()(Connected&) const {
      base::log::debug(kLogTarget, "cartesia_connected");
      return {};
    }
    std::vector<StreamResponse> operator()(TurnStart&) const { return {SpeechStartedResponse{{0}, 0}}; }
    std::vector<StreamResponse> operator()(TurnUpdate& e) const {
      return {cartesia_turn_response(std::move(e.transcript), std::move(e.request_id), false)};
    }
    std::vector<StreamResponse> operator()(TurnEagerEnd& e) const {
      return {cartesia_turn_response(std::move(e.transcript), std::move(e.request_id), false)};
    }
    std::vector<StreamResponse> operator()(TurnResume&) const { return {}; }
    std::vector<StreamResponse> operator()(TurnEnd& e) const {
      return {cartesia_turn_response(std::move(e.transcript), std::move(e.request_id), true)};
    }
    std::vector<StreamResponse> operator()(Done& e) const {
      return {TerminalResponse{std::move(e.request_id), unix_seconds_text(), 0, 1}};
    }
    std::vector<StreamResponse> operator()(Error& e) const {
      return {ErrorResponse{e.status_code, e.message ? std::move(*e.message) : std::move(e.title), "cartesia"}};
    }
  };
  return std::visit(Map{}, static_cast<CartesiaEvent::variant&>(*event));
}

}  // namespace tessarin_client::cartesia
