#pragma once
// Gemini's file transcription: the whole file inline (base64, at most 20 MiB) in one request to the
// interactions endpoint, asking for a verbatim, speaker-diarized transcript with word timings, and
// the mapping of its answer (steps and outputs, else the first candidate's parts) to one channel.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "async/task.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::google_generative_ai {

inline constexpr std::string_view kDefaultBatchModel = "gemini-3.5-transcribe";
inline constexpr std::uint64_t kInlineAudioLimit = 20ull * 1024 * 1024;
inline constexpr std::string_view kInlineAudioRefusal =
    "Gemini 3.5 Transcribe accepts inline audio up to 20 MB; longer recordings are split automatically";

// The default for none, "", "auto", "cloud" and any id holding "transcribe-live"; one leading
// "models/" dropped.
std::string google_generative_ai_batch_model(const std::optional<std::string>& model);
// The base (the default "/v1beta" base when empty) with trailing slashes and "/interactions" on its
// path (a path already ending so is left as it is) and no query.
std::expected<std::string, SttClientError> google_generative_ai_batch_url(std::string_view api_base);
// {"mode":{...}} plus "language_codes" when languages are requested.
nlohmann::json google_generative_ai_transcription_config(const tessarin_interface::ListenParams& params);
// Never fails: what it does not recognise gives an empty transcript.
tessarin_interface::BatchResponse google_generative_ai_parse_batch_response(const nlohmann::json& value);

// One request, no retries. The size is checked on the file's metadata before any byte is read; a
// 2xx body carrying a top-level "error" object is a ProviderFailure with its message.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> google_generative_ai_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::google_generative_ai
