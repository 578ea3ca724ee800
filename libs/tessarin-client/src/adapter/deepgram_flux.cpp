#include "tessarin-client/adapter/deepgram_flux.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::deepgram_flux {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::deepgram_flux::live";
constexpr std::string_view kMulti = "flux-general-multi";

Url default_api_base() {
  auto url = parse_url("https://" + provider_hosts()->of(CloudProvider::deepgram).default_host + "/v1");
  if (!url) base::panic("invalid_default_deepgram_api_base");
  return *url;
}

}  // namespace

Url deepgram_flux_build_ws_url(std::string_view api_base, const ListenParams& params) {
  auto parsed = parse_url(api_base);
  if (!parsed) {
    base::log::warn(kLogTarget, "deepgram_flux_invalid_api_base_using_default", {{"error.type", "invalid_api_base"}});
  }
  Url url = parsed ? *parsed : default_api_base();
  QueryPairs pairs = query_pairs(url);
  url.remove_query();
  std::string path(url.path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path == "/v1/listen" || path == "/v2/listen" || path == "/v1" || path == "/v2") {
    url.set_path("/v2/listen");
  } else {
    url.set_path(path);
    append_url_path(url, "/v2/listen");
  }
  set_ws_scheme(url);

  const std::string model = params.model && is_flux_model(*params.model) ? *params.model : std::string(kMulti);
  pairs.emplace_back("model", model);
  pairs.emplace_back("encoding", "linear16");
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  if (model == kMulti) {
    for (const auto& language : params.languages) {
      pairs.emplace_back("language_hint", std::string(language_iso639_1_code(language.iso639)));
    }
  }
  for (const auto& keyword : params.keywords) pairs.emplace_back("keyterm", keyword);
  if (params.custom_query) {
    for (const auto& [key, value] : *params.custom_query) pairs.emplace_back(key, value);
  }
  set_query_pairs(url, pairs);
  return url;
}

std::vector<StreamResponse> deepgram_flux_parse_response(std::string_view text) {
  auto message = json::from_text<FluxMessage>(text);
  if (!message) {
    log_unreadable_frame(kLogTarget, "deepgram_flux_response_parse_failed", text.size());
    return {};
  }
  if (auto* error = std::get_if<FluxError>(&*message)) {
    std::string text_of_error = error->description   ? *error->description
                                : error->message     ? *error->message
                                                     : std::string("Deepgram Flux returned an unknown error");
    return {ErrorResponse{std::nullopt, std::move(text_of_error), "deepgram"}};
  }
  auto* turn = std::get_if<FluxTurnInfo>(&*message);
  if (!turn || (turn->transcript.empty() && turn->words.empty())) return {};

  TranscriptResponse result;
  result.start = turn->audio_window_start;
  const double duration = turn->audio_window_end - turn->audio_window_start;
  result.duration = duration > 0 ? duration : 0;
  result.is_final = result.speech_final = turn->event == TurnEvent::EndOfTurn;
  result.from_finalize = false;
  result.channel_index = {0, 1};
  StreamAlternatives alternative;
  alternative.transcript = turn->transcript;
  alternative.languages = turn->languages.value_or(std::vector<std::string>{});
  if (turn->end_of_turn_confidence) {
    alternative.confidence = *turn->end_of_turn_confidence;
  } else if (!turn->words.empty()) {
    double sum = 0;
    for (const auto& word : turn->words) sum += word.confidence;
    alternative.confidence = sum / static_cast<double>(turn->words.size());
  } else {
    alternative.confidence = 1.0;
  }
  std::optional<std::string> only_language;
  if (turn->languages && turn->languages->size() == 1) only_language = turn->languages->front();
  for (const auto& word : turn->words) {
    alternative.words.push_back(
        StreamWord{word.word, word.start, word.end, word.confidence, std::nullopt, word.word, only_language});
  }
  result.channel.alternatives.push_back(std::move(alternative));
  result.metadata.request_id = turn->request_id;
  result.metadata.model_info.name = "flux";
  return {std::move(result)};
}

}  // namespace tessarin_client::deepgram_flux
