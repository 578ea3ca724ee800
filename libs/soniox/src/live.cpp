#include "soniox/live.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "soniox/tokens.hpp"
#include "tessarin-client/adapter/soniox.hpp"
#include "tessarin-client/provider_error.hpp"

namespace soniox {
namespace {

using namespace tessarin_interface;
namespace ti = tessarin_interface;

bool is_fin(const Token& t) { return t.text == "<fin>" && t.is_final == true; }

ti::TranscriptResponse results(const TokenRefs& tokens, bool is_final, bool speech_final, bool from_finalize) {
  ti::TranscriptResponse r;
  StreamAlternatives alternative;
  alternative.confidence = 1.0;
  for (const auto& t : tokens) alternative.transcript += t.get().text;
  for (auto& w : soniox_group_tokens(tokens)) {
    const double start = w.start_ms ? static_cast<double>(*w.start_ms) / 1000.0 : 0.0;
    const double end = w.end_ms ? static_cast<double>(*w.end_ms) / 1000.0 : 0.0;
    alternative.words.push_back(StreamWord{w.text, start, end, w.confidence, w.speaker, w.text, w.language});
  }
  if (!alternative.words.empty()) {
    r.start = alternative.words.front().start;
    r.duration = alternative.words.back().end - alternative.words.front().start;
  }
  r.channel.alternatives.push_back(std::move(alternative));
  r.is_final = is_final;
  r.speech_final = speech_final;
  r.from_finalize = from_finalize;
  r.metadata = stream_metadata_default();
  r.channel_index = {0, 1};
  return r;
}

}  // namespace

ws_client::Message soniox_initial_message(const std::optional<std::string>& api_key, const ListenParams& params,
                                          std::uint8_t channels) {
  // Keys in the protocol's order.
  nlohmann::ordered_json config;
  config["api_key"] = api_key.value_or("");
  config["model"] = kLiveModel;
  config["audio_format"] = "pcm_s16le";
  config["num_channels"] = channels;
  config["sample_rate"] = params.sample_rate;
  if (!params.languages.empty()) {
    auto hints = nlohmann::ordered_json::array();
    for (const auto& l : params.languages) hints.push_back(language_iso639_1_code(l.iso639));
    config["language_hints"] = std::move(hints);
    if (params.languages.size() == 1) config["language_hints_strict"] = true;
  }
  config["enable_endpoint_detection"] = true;
  config["enable_speaker_diarization"] = true;
  if (!params.keywords.empty()) config["context"] = {{"terms", params.keywords}};
  return ws_client::Message::text(config.dump());
}

tessarin_client::Url soniox_build_ws_url(std::string_view api_base) {
  auto base = tessarin_client::soniox_live::soniox_ws_base_url(api_base);
  tessarin_client::append_query_pairs(base.url, base.query);
  return std::move(base.url);
}

std::vector<StreamResponse> soniox_parse_response(std::string_view text) {
  auto frame = json::from_text<SonioxResponse>(text);
  if (!frame) {
    base::log::warn("soniox::live", "soniox_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  if (frame->error_message) {
    std::optional<std::string> code;
    if (frame->error_code) code = std::to_string(*frame->error_code);
    tessarin_client::report_provider_error("soniox", "provider_error",
                                           code ? std::optional<std::string_view>(*code) : std::nullopt,
                                           *frame->error_message);
    return {ErrorResponse{frame->error_code, *frame->error_message, "soniox"}};
  }
  bool finalize_marker = false;
  bool utterance_end = frame->finished.value_or(false);
  TokenRefs kept;
  for (const auto& token : frame->tokens) {
    if (is_fin(token)) {
      finalize_marker = utterance_end = true;
      continue;
    }
    if (token.text == "<end>") {
      utterance_end = true;
      continue;
    }
    kept.push_back(token);
  }
  if (kept.empty() && !utterance_end) return {};
  auto split = soniox_split_final_tokens(kept);
  std::vector<StreamResponse> out;
  if (!split.final_tokens.empty()) {
    out.push_back(results(split.final_tokens, true, utterance_end, finalize_marker && split.non_final_tokens.empty()));
  }
  if (!split.non_final_tokens.empty()) out.push_back(results(split.non_final_tokens, false, false, false));
  if (finalize_marker && (split.final_tokens.empty() || !split.non_final_tokens.empty())) {
    out.push_back(results({}, true, true, true));
  }
  return out;
}

}  // namespace soniox
