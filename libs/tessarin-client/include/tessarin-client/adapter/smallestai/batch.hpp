#pragma once
// Smallest AI's file transcription: the file's bytes as the whole body (streamed, its length
// announced), every setting in the query, and the answer's words with its bookkeeping kept in the
// metadata. A "status" of "failed" or "error" is a failure, not an empty transcript.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/provider_records.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::smallestai {

struct SmallestBatchWord {
  std::string word;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
  std::optional<SmallestSpeaker> speaker;
};
constexpr auto json_schema(json::tag<SmallestBatchWord>) {
  using R = SmallestBatchWord;
  return json::record<R>("SmallestBatchWord", json::field("word", &R::word).or_default(),
                         json::field("start", &R::start).or_default(), json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence), json::field("speaker", &R::speaker));
}

struct SmallestBatchResponse {
  std::optional<std::string> status;
  std::optional<std::string> request_id;
  std::optional<std::string> transcription;
  std::optional<std::string> transcript;
  std::optional<std::string> language;
  std::optional<std::vector<std::string>> languages;
  std::vector<SmallestBatchWord> words;
  std::vector<SmallestBatchUtterance> utterances;
  std::optional<nlohmann::json> metadata;
};
constexpr auto json_schema(json::tag<SmallestBatchResponse>) {
  using R = SmallestBatchResponse;
  return json::record<R>("SmallestBatchResponse", json::field("status", &R::status),
                         json::field("request_id", &R::request_id), json::field("transcription", &R::transcription),
                         json::field("transcript", &R::transcript), json::field("language", &R::language),
                         json::field("languages", &R::languages), json::field("words", &R::words).or_default(),
                         json::field("utterances", &R::utterances).or_default(),
                         json::field("metadata", &R::metadata));
}

// https (http for a local host) on the base's host and port with "/waves/v1/stt/", and the base's
// pairs; the default endpoint for an empty or unparsable base.
UrlWithQuery smallestai_batch_url(std::string_view api_base);
// "pulse-pro" (any letter case), else "pulse".
std::string smallestai_batch_model(const std::optional<std::string>& model);
// "en" for pulse-pro; else the batch tables' language or preset, "en" when none fits.
std::string smallestai_batch_language(const std::vector<tessarin_interface::Language>& languages,
                                      std::string_view model);
tessarin_interface::BatchWord smallestai_batch_word(const SmallestBatchWord& word);
nlohmann::json smallestai_batch_metadata(const SmallestBatchResponse& response);
tessarin_interface::BatchResponse smallestai_batch_to_response(SmallestBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> smallestai_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::smallestai
