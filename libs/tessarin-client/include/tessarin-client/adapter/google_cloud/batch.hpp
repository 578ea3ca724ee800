#pragma once
// Google Cloud Speech-to-Text's synchronous recognition: the whole file inline (base64, at most
// 10 MiB; the direct route sends 55 s mono chunks) with a recognition configuration, the key as a
// bearer token, and the answer's results gathered per channel tag (at most 32 channels).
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
#include "tessarin-client/provider_records.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::google_cloud {

inline constexpr std::uint64_t kInlineAudioLimit = 10ull * 1024 * 1024;
inline constexpr std::string_view kInlineAudioRefusal =
    "Google Cloud synchronous transcription accepts inline audio up to 10 MB and one minute";
// Results tagged beyond this channel are dropped like those tagged 0.
inline constexpr std::int32_t kMaxChannels = 32;

struct GoogleCloudResult {
  std::vector<GoogleCloudAlternative> alternatives;
  std::optional<std::int32_t> channel_tag;
  bool operator==(const GoogleCloudResult&) const = default;
};
constexpr auto json_schema(json::tag<GoogleCloudResult>) {
  using R = GoogleCloudResult;
  return json::record<R>("GoogleCloudResult", json::field("alternatives", &R::alternatives).or_default(),
                         json::field("channelTag", &R::channel_tag));
}

struct GoogleCloudResponse {
  std::vector<GoogleCloudResult> results;
};
constexpr auto json_schema(json::tag<GoogleCloudResponse>) {
  return json::record<GoogleCloudResponse>("GoogleCloudResponse",
                                           json::field("results", &GoogleCloudResponse::results).or_default());
}

// The "config" object: language (the first requested, else en-US), model (latest_long for none,
// "auto" and "cloud"), punctuation, word times and confidences, the channel count it is given,
// diarization when a speaker count is set, the keywords as one phrase list.
nlohmann::json google_cloud_recognition_config(const tessarin_interface::ListenParams& params);
// "speech:recognize" appended to the base's path (the default https://<host>/v1 when empty).
std::expected<std::string, SttClientError> google_cloud_batch_url(std::string_view api_base);
// One channel per tag from 1 to the largest (at least one channel, at most kMaxChannels).
tessarin_interface::BatchResponse google_cloud_batch_response(std::vector<GoogleCloudResult> results);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> google_cloud_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::google_cloud
