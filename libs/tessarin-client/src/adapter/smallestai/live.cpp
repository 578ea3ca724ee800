#include "tessarin-client/adapter/smallestai/live.hpp"

#include <stdexcept>

#include "tessarin-client/adapter/smallestai/live_messages.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::smallestai {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::smallestai::live";
constexpr std::string_view kProvider = "smallestai";

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ',';
    out += text;
  }
  return out;
}

}  // namespace

Url SmallestLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  return smallestai_build_ws_url(tagged_base, params);
}

std::optional<HeaderPair> SmallestLiveAdapter::auth_header(const std::optional<std::string>& api_key) const {
  return smallestai_auth_header(api_key);
}

Url smallestai_build_ws_url(std::string_view tagged_base, const ListenParams& params) {
  auto live = default_live_url(CloudProvider::smallestai, tagged_base);
  if (!live) live = default_ws_url(CloudProvider::smallestai);
  if (!live) throw std::logic_error(live.error().code);  // the built-in default always parses
  QueryPairs pairs = std::move(live->query);
  pairs.emplace_back("model", "pulse");
  pairs.emplace_back("language", smallestai_language(/*batch=*/false, params.languages).value_or("en"));
  pairs.emplace_back("encoding", "linear16");
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  pairs.emplace_back("word_timestamps", "true");
  pairs.emplace_back("diarize", "true");
  if (auto keywords = smallestai_keywords(params.keywords); !keywords.empty()) {
    pairs.emplace_back("keywords", joined(keywords));
  }
  set_query_pairs(live->url, pairs);
  return std::move(live->url);
}

std::optional<HeaderPair> smallestai_auth_header(const std::optional<std::string>& api_key) {
  if (!api_key) return std::nullopt;
  return HeaderPair{"Authorization", "Bearer " + *api_key};
}

std::string smallestai_finalize_message() { return finalize_message(AdapterKind::smallestai)->payload; }

std::vector<StreamResponse> smallestai_parse_response(std::string_view text) {
  auto message = read_smallestai_message(text);
  if (!message) {
    log_unreadable_frame(kLogTarget, "smallestai_json_parse_failed", text.size());
    return {};
  }
  if (auto error = smallestai_error_text(*message)) {
    return {ErrorResponse{std::nullopt, std::move(*error), std::string(kProvider)}};
  }
  std::string transcript = message->transcript       ? std::move(*message->transcript)
                           : message->transcription ? std::move(*message->transcription)
                                                    : std::string();
  if (transcript.empty() && message->words.empty() && message->utterances.empty()) return {};

  tessarin_interface::TranscriptResponse result;
  if (!message->words.empty()) {
    result.start = message->words.front().start;
    result.duration = span_seconds(result.start, message->words.back().end);
  } else if (!message->utterances.empty()) {
    result.start = message->utterances.front().start;
    result.duration = span_seconds(result.start, message->utterances.back().end);
  }
  std::vector<std::string> languages;
  if (message->languages && !message->languages->empty()) {
    languages = std::move(*message->languages);
  } else if (message->language) {
    languages.push_back(std::move(*message->language));
  }
  const bool final = message->is_final || message->is_last;
  result.is_final = final;
  result.speech_final = final;
  result.from_finalize = message->from_finalize || message->is_last;
  result.channel.alternatives.push_back(StreamAlternatives{
      std::move(transcript), smallestai_words_to_stream_words(message->words), 1.0, std::move(languages)});
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return {StreamResponse(std::move(result))};
}

}  // namespace tessarin_client::smallestai
