#pragma once
// OpenRouter's file transcription. Four upstream models take provider options (diarization,
// keywords): those requests carry the whole file as base64 in a JSON body; every other request is
// the OpenAI-compatible multipart form. Both are answered as a CompatibleResponse.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/batch_client.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::openrouter_batch {

inline constexpr std::string_view kDefaultModel = "openai/gpt-transcribe";

struct OpenRouterOptions {
  nlohmann::json options;  // the body's "provider": {"options": ...}
  bool verbose = false;    // verbose JSON with segment and word timestamps
};

// deepgram/nova-3 and microsoft/mai-transcribe-2 always; x-ai/grok-stt-1.0 with a speaker count;
// openai/gpt-transcribe with keywords; none for any other model (compared exactly).
std::optional<OpenRouterOptions> openrouter_provider_options(std::string_view model,
                                                             const tessarin_interface::ListenParams& params);

// The text after the file name's last dot, as written; "wav" when the name has none (or only a
// leading one) or is not UTF-8.
std::string openrouter_audio_format(const std::filesystem::path& file);

// The JSON body: model, input_audio {data, format}, provider {options}, then response_format and
// timestamp_granularities when verbose, then the first language's two-letter code.
std::string openrouter_json_body(std::string_view model, std::string_view audio_base64, std::string_view format,
                                 const OpenRouterOptions& options, const tessarin_interface::ListenParams& params);

// Without options the multipart preset; with them the file is read whole (on the blocking pool, before
// the base is parsed) and sent as JSON. Bearer and the attribution headers on both.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> openrouter_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

inline constexpr BatchAdapter kOpenRouterBatch{"openrouter", &openrouter_transcribe_file};

}  // namespace tessarin_client::openrouter_batch
