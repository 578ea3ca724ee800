#pragma once
// Aqua Voice's file transcription: one multipart request (file, model, one language, keywords as a
// prompt; Bearer) whose answer is the whole transcript as text, without timings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::aquavoice {

inline constexpr std::string_view kDefaultModel = "avalon-v1.5";

struct AquaVoiceResponse {
  std::string text;
  bool operator==(const AquaVoiceResponse&) const = default;
};
constexpr auto json_schema(json::tag<AquaVoiceResponse>) {
  return json::record<AquaVoiceResponse>("AquaVoiceResponse", json::field("text", &AquaVoiceResponse::text));
}

// The base (Aqua Voice's ".../v1" when empty) with "audio/transcriptions" appended, its query kept;
// AudioProcessing "invalid api_base: ..." for a base that does not parse.
std::expected<std::string, SttClientError> aquavoice_batch_url(std::string_view api_base);
// "avalon-v1.5" for no model, "", "auto", "cloud" and "avalon-v1-en"; others unchanged.
std::string aquavoice_model_or_default(const std::optional<std::string>& model);
tessarin_interface::BatchResponse aquavoice_to_batch_response(std::string text);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> aquavoice_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::aquavoice
