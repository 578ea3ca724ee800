#include "tessarin-client/adapter/deepgram_batch.hpp"

#include "tessarin-client/deepgram_query.hpp"

namespace tessarin_client::deepgram_batch {

using namespace tessarin_interface;

std::string deepgram_resolve_model(const std::optional<std::string>& model, Languages languages,
                                   std::string_view fallback) {
  if (model && !model->empty() && *model != "auto" && *model != "cloud") return *model;
  const auto kind = deepgram_model_for_languages(languages);
  if (kind == DeepgramModelKind::other) return std::string(fallback);
  return std::string(deepgram_model_name(kind));
}

void deepgram_batch_switches(QueryPairs& query, const ListenParams& params) {
  query.emplace_back("model", deepgram_resolve_model(params.model, params.languages, "nova-3"));
  const std::pair<std::string_view, bool> switches[] = {
      {"diarize", true},          {"multichannel", params.channels >= 2},
      {"punctuate", true},        {"smart_format", true},
      {"utterances", true},       {"numerals", true},
      {"filler_words", false},    {"dictation", false},
      {"paragraphs", false},      {"profanity_filter", false},
      {"measurements", false},    {"topics", false},
      {"sentiment", false},       {"intents", false},
      {"detect_entities", false}, {"mip_opt_out", true},
  };
  for (const auto& [key, value] : switches) push_bool_query_pair(query, key, value);
}

Url deepgram_batch_url(std::string_view api_base, const ListenParams& params) {
  auto [url, query] = deepgram_compat_api_base(api_base);
  deepgram_batch_switches(query, params);
  deepgram_language_params(query, params, /*batch=*/true);
  deepgram_keyword_params(query, params);
  set_query_pairs(url, query);
  return url;
}

BatchResponse deepgram_batch_to_batch_response(DeepgramBatchResponse response) {
  BatchResponse out;
  out.metadata = std::move(response.metadata);
  std::int32_t index = 0;
  for (auto& channel : response.results.channels) {
    BatchChannel converted;
    for (auto& alternative : channel.alternatives) {
      BatchAlternatives a{std::move(alternative.transcript), alternative.confidence, {}};
      for (auto& w : alternative.words) {
        a.words.push_back(BatchWord{std::move(w.word), w.start, w.end, w.confidence, index, w.speaker,
                                    std::move(w.punctuated_word)});
      }
      converted.alternatives.push_back(std::move(a));
    }
    out.results.channels.push_back(std::move(converted));
    ++index;
  }
  return out;
}

}  // namespace tessarin_client::deepgram_batch
