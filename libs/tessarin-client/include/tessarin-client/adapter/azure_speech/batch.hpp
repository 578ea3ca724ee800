#pragma once
// Azure AI Speech's fast transcription: one multipart request (the definition, then the streamed
// audio) to the user's regional endpoint (there is no default host), the key as
// "Ocp-Apim-Subscription-Key", and the answer's phrases gathered per channel (at most 32).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::azure_speech {

inline constexpr std::string_view kApiVersion = "2025-10-15";
inline constexpr std::string_view kMissingEndpoint = "Azure AI Speech requires a regional resource endpoint";
// Channel numbers from 0 up to this one minus one are kept; phrases beyond are dropped.
inline constexpr std::int32_t kMaxChannels = 32;

struct AzureWord {
  std::string text;
  std::uint64_t offsetMilliseconds = 0;
  std::uint64_t durationMilliseconds = 0;
  bool operator==(const AzureWord&) const = default;
};
constexpr auto json_schema(json::tag<AzureWord>) {
  using R = AzureWord;
  return json::record<R>("AzureWord", json::field("text", &R::text),
                         json::field("offsetMilliseconds", &R::offsetMilliseconds),
                         json::field("durationMilliseconds", &R::durationMilliseconds));
}

struct AzurePhrase {
  double confidence = 0;
  std::optional<std::uint64_t> speaker;
  std::optional<std::int32_t> channel;
  std::vector<AzureWord> words;
  bool operator==(const AzurePhrase&) const = default;
};
constexpr auto json_schema(json::tag<AzurePhrase>) {
  using R = AzurePhrase;
  return json::record<R>("AzurePhrase", json::field("confidence", &R::confidence).or_default(),
                         json::field("speaker", &R::speaker), json::field("channel", &R::channel),
                         json::field("words", &R::words).or_default());
}

struct AzureCombinedPhrase {
  std::string text;
  std::optional<std::int32_t> channel;
  bool operator==(const AzureCombinedPhrase&) const = default;
};
constexpr auto json_schema(json::tag<AzureCombinedPhrase>) {
  using R = AzureCombinedPhrase;
  return json::record<R>("AzureCombinedPhrase", json::field("text", &R::text).or_default(),
                         json::field("channel", &R::channel));
}

struct AzureSpeechResponse {
  std::uint64_t durationMilliseconds = 0;
  std::vector<AzureCombinedPhrase> combinedPhrases;
  std::vector<AzurePhrase> phrases;
  bool operator==(const AzureSpeechResponse&) const = default;
};
constexpr auto json_schema(json::tag<AzureSpeechResponse>) {
  using R = AzureSpeechResponse;
  return json::record<R>("AzureSpeechResponse", json::field("durationMilliseconds", &R::durationMilliseconds).or_default(),
                         json::field("combinedPhrases", &R::combinedPhrases).or_default(),
                         json::field("phrases", &R::phrases).or_default());
}

// {"diarization":{"enabled":true,"maxSpeakers":2..35},"locales":[...]} ("locales" only with languages).
nlohmann::json azure_speech_definition(const tessarin_interface::ListenParams& params);
// The base's path with "speechtotext/transcriptions:transcribe", then "api-version" after its pairs.
std::expected<std::string, SttClientError> azure_speech_batch_url(std::string_view api_base);
tessarin_interface::BatchResponse azure_speech_batch_response(AzureSpeechResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> azure_speech_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::azure_speech
