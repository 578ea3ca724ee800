#pragma once
// Deepgram's file transcription: one POST of the streamed file to "<base>/listen" with the model,
// sixteen switches, the language detection form and the keyword pairs; Deepgram's answer read into
// its own records and turned into a BatchResponse.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::deepgram_batch {

struct DeepgramBatchWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
  std::optional<std::uint64_t> speaker;
  std::optional<std::string> punctuated_word;
};
constexpr auto json_schema(json::tag<DeepgramBatchWord>) {
  using R = DeepgramBatchWord;
  return json::record<R>("DeepgramBatchWord", json::field("word", &R::word), json::field("start", &R::start),
                         json::field("end", &R::end), json::field("confidence", &R::confidence),
                         json::field("speaker", &R::speaker), json::field("punctuated_word", &R::punctuated_word));
}
struct DeepgramBatchAlternatives {
  std::string transcript;
  double confidence = 0;
  std::vector<DeepgramBatchWord> words;
};
constexpr auto json_schema(json::tag<DeepgramBatchAlternatives>) {
  using R = DeepgramBatchAlternatives;
  return json::record<R>("DeepgramBatchAlternatives", json::field("transcript", &R::transcript),
                         json::field("confidence", &R::confidence), json::field("words", &R::words).or_default());
}
struct DeepgramBatchChannel {
  std::vector<DeepgramBatchAlternatives> alternatives;
};
constexpr auto json_schema(json::tag<DeepgramBatchChannel>) {
  return json::record<DeepgramBatchChannel>("DeepgramBatchChannel",
                                            json::field("alternatives", &DeepgramBatchChannel::alternatives));
}
struct DeepgramBatchResults {
  std::vector<DeepgramBatchChannel> channels;
};
constexpr auto json_schema(json::tag<DeepgramBatchResults>) {
  return json::record<DeepgramBatchResults>("DeepgramBatchResults",
                                            json::field("channels", &DeepgramBatchResults::channels));
}
struct DeepgramBatchResponse {
  nlohmann::json metadata;
  DeepgramBatchResults results;
};
constexpr auto json_schema(json::tag<DeepgramBatchResponse>) {
  return json::record<DeepgramBatchResponse>("DeepgramBatchResponse",
                                             json::field("metadata", &DeepgramBatchResponse::metadata),
                                             json::field("results", &DeepgramBatchResponse::results));
}

// A given model unless empty, "auto" or "cloud"; else the model the languages call for, else `fallback`.
std::string deepgram_resolve_model(const std::optional<std::string>& model, Languages languages,
                                   std::string_view fallback);

// The model ("nova-3" as fallback) and the sixteen switches of a Deepgram-style file request, in order.
void deepgram_batch_switches(QueryPairs& query, const tessarin_interface::ListenParams& params);

// "<base>/listen" with the base's pairs, model, the sixteen switches, the languages and the keywords.
Url deepgram_batch_url(std::string_view api_base, const tessarin_interface::ListenParams& params);

// Every word labelled with the position of its channel.
tessarin_interface::BatchResponse deepgram_batch_to_batch_response(DeepgramBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> deepgram_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::deepgram_batch
