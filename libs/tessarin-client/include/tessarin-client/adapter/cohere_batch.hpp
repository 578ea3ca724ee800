#pragma once
// Cohere's file transcription: one multipart request (model, one language, the file) whose answer
// holds only the text, turned into a one-channel transcript without timings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "json/schema.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::cohere_batch {

inline constexpr std::string_view kDefaultModel = "cohere-transcribe-03-2026";
inline constexpr std::string_view kArabicModel = "cohere-transcribe-arabic-07-2026";

struct CohereResponse {
  std::string text;
};
constexpr auto json_schema(json::tag<CohereResponse>) {
  return json::record<CohereResponse>("CohereResponse", json::field("text", &CohereResponse::text));
}

// The requested model, or the default for none, "", "auto" and "cloud".
std::string cohere_model_for_request(const std::optional<std::string>& model);
// "en" without languages; the one language's two-letter code when the model's list holds it; else
// AudioProcessing "Cohere Transcribe requires one supported language".
std::expected<std::string, SttClientError> cohere_language_for_request(const tessarin_interface::ListenParams& params);
// <base, default https://<cohere host>/v2>/audio/transcriptions.
std::expected<std::string, SttClientError> cohere_batch_url(std::string_view api_base);
tessarin_interface::BatchResponse cohere_to_batch_response(CohereResponse response, const std::string& language);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> cohere_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::cohere_batch
