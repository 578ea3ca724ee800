#pragma once
// File transcription at OpenAI-style "audio/transcriptions" endpoints (Z.ai, Groq, Together,
// SiliconFlow, an Amazon Transcribe gateway, OpenRouter without provider options): one multipart
// request shaped by a preset, its answer read as a CompatibleResponse and turned into a one-channel
// transcript.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "http/http.hpp"
#include "tessarin-client/batch_client.hpp"
#include "tessarin-client/compatible_records.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::compatible_batch {

struct CompatibleBatchConfig {
  std::string_view provider;           // the adapter's id; also the result's metadata "provider"
  std::string_view default_base_path;  // on the provider's default host; empty: no default base
  std::string_view default_model;
  std::string_view path = "audio/transcriptions";
  std::optional<std::string_view> response_format;                // form field "response_format"
  std::optional<std::string_view> timestamp_granularities_field;  // a field of this name = "word"
  bool include_language = false;                                  // form field "language"
};

inline constexpr CompatibleBatchConfig kZai{.provider = "zai", .default_base_path = "/api/paas/v4",
                                            .default_model = "glm-asr-2512"};
inline constexpr CompatibleBatchConfig kGroq{.provider = "groq",
                                             .default_base_path = "/openai/v1",
                                             .default_model = "whisper-large-v3-turbo",
                                             .response_format = "verbose_json",
                                             .timestamp_granularities_field = "timestamp_granularities[]",
                                             .include_language = true};
inline constexpr CompatibleBatchConfig kTogether{.provider = "together",
                                                 .default_base_path = "/v1",
                                                 .default_model = "openai/whisper-large-v3",
                                                 .response_format = "verbose_json",
                                                 .timestamp_granularities_field = "timestamp_granularities",
                                                 .include_language = true};
inline constexpr CompatibleBatchConfig kSiliconFlow{.provider = "siliconflow", .default_base_path = "/v1",
                                                    .default_model = "FunAudioLLM/SenseVoiceSmall"};
inline constexpr CompatibleBatchConfig kAwsTranscribe{.provider = "aws_transcribe",
                                                      .default_base_path = "",
                                                      .default_model = "amazon-transcribe",
                                                      .response_format = "verbose_json",
                                                      .timestamp_granularities_field = "timestamp_granularities[]",
                                                      .include_language = true};
inline constexpr CompatibleBatchConfig kOpenRouter{.provider = "openrouter", .default_base_path = "/api/v1",
                                                   .default_model = "openai/gpt-transcribe",
                                                   .include_language = true};

inline constexpr std::string_view kAwsGatewayRequired =
    "Amazon Transcribe requires an OpenAI-compatible gateway URL because the native API requires SigV4 and S3";

// "https://<the provider's host from the hosts table><default_base_path>"; empty for a preset without one.
std::string default_api_base(const CompatibleBatchConfig& config);

// The requested model unless it is absent, "auto" or "cloud" (an empty one is sent as it is).
std::string resolve_batch_model(const std::optional<std::string>& model, std::string_view default_model);

// "HTTP-Referer" (the product's site), "X-Title", "X-OpenRouter-Categories", appended in that order.
void add_openrouter_headers(http::Request& request);

// Words from `words`, else from the segments (a segment without words as one word); a word without a
// speaker takes that of the first segment whose [start, end) holds its start; the trimmed text, else
// the segments' trimmed texts joined by spaces; blank words dropped; channel 2 with a speaker, else 0.
tessarin_interface::BatchResponse compatible_response_to_batch(CompatibleResponse response, std::string_view provider);

// Sends `request` with the batch limits and reads its answer as a CompatibleResponse of `provider`.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> send_compatible_request(
    http::Request request, std::string provider);

// The preset's request: model, response_format, the timestamp field, language, then the file; Bearer
// (also with an empty key), and the OpenRouter headers for "openrouter".
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> compatible_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file,
    CompatibleBatchConfig config);

// The adapter of one preset: its arguments and the preset passed on.
template <const CompatibleBatchConfig& Preset>
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> preset_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file) {
  return compatible_batch_transcribe(std::move(api_base), std::move(api_key), std::move(params), std::move(file), Preset);
}
// Refuses an empty base (kAwsGatewayRequired) before the file is touched.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> aws_transcribe_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

inline constexpr BatchAdapter kZaiBatch{"zai", &preset_transcribe_file<kZai>};
inline constexpr BatchAdapter kGroqBatch{"groq", &preset_transcribe_file<kGroq>};
inline constexpr BatchAdapter kTogetherBatch{"together", &preset_transcribe_file<kTogether>};
inline constexpr BatchAdapter kSiliconFlowBatch{"siliconflow", &preset_transcribe_file<kSiliconFlow>};
inline constexpr BatchAdapter kAwsTranscribeBatch{"aws_transcribe", &aws_transcribe_transcribe_file};

}  // namespace tessarin_client::compatible_batch
