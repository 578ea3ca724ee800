#pragma once
// Cartesia's file transcription: a multipart POST to "<base>/stt" (file, model, word timestamps,
// language) with X-API-Key and Cartesia-Version, the answer turned into a BatchResponse.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/core.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::cartesia_batch {

struct CartesiaWord {
  std::string word;
  double start = 0;
  double end = 0;
};
constexpr auto json_schema(json::tag<CartesiaWord>) {
  return json::record<CartesiaWord>("CartesiaWord", json::field("word", &CartesiaWord::word).or_default(),
                                    json::field("start", &CartesiaWord::start).or_default(),
                                    json::field("end", &CartesiaWord::end).or_default());
}
struct CartesiaTranscriptionResponse {
  std::string type;
  std::string text;
  std::optional<std::string> request_id;
  std::optional<bool> is_final;
  std::optional<std::string> language;
  std::optional<double> duration;
  std::vector<CartesiaWord> words;
};
constexpr auto json_schema(json::tag<CartesiaTranscriptionResponse>) {
  using R = CartesiaTranscriptionResponse;
  return json::record<R>("CartesiaTranscriptionResponse", json::field("type", &R::type),
                         json::field("text", &R::text).or_default(), json::field("request_id", &R::request_id),
                         json::field("is_final", &R::is_final), json::field("language", &R::language),
                         json::field("duration", &R::duration), json::field("words", &R::words).or_default());
}

// ink-whisper unless another model than "cloud", "auto" or "ink-2" is named.
std::string cartesia_batch_model(const std::optional<std::string>& model);
// The ISO 639-1 code; Javanese is "jw".
std::string cartesia_language_code(const tessarin_interface::Language& language);
std::vector<std::pair<std::string, std::string>> cartesia_batch_headers(const std::string& api_key);
std::expected<Url, SttClientError> cartesia_batch_url(std::string_view api_base);
tessarin_interface::BatchWord cartesia_word_to_batch_word(CartesiaWord word);
tessarin_interface::BatchResponse cartesia_convert_response(CartesiaTranscriptionResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> cartesia_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::cartesia_batch
