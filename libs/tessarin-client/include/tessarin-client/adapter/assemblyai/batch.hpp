#pragma once
// AssemblyAI's file transcription: upload the file, create a transcript job, poll it (at once, then
// every 3 s, at most 300 checks) and convert the completed job into one channel, or one per audio
// channel the answer reports (at most 32; words of higher channels go to the last).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/job_polling.hpp"
#include "tessarin-client/provider_records.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::assemblyai {

inline constexpr std::uint32_t kMaxBatchChannels = 32;

struct UploadResponse {
  std::string upload_url;
  bool operator==(const UploadResponse&) const = default;
};
constexpr auto json_schema(json::tag<UploadResponse>) {
  return json::record<UploadResponse>("UploadResponse", json::field("upload_url", &UploadResponse::upload_url));
}

// The REST base: the configured base with "v2" appended (unless it ends with it), or AssemblyAI's
// own. Fails with "invalid_api_base" (AudioProcessing) for a base that does not parse.
std::expected<Url, SttClientError> assemblyai_batch_api_base(std::string_view api_base);
std::vector<std::string> assemblyai_speech_models(const tessarin_interface::ListenParams& params);
// By the file name's extension, exact case; "application/octet-stream" otherwise.
std::string_view assemblyai_upload_content_type(const std::filesystem::path& path);
// The job request as compact JSON, members in their fixed order.
std::string assemblyai_transcript_request(std::string_view upload_url, const tessarin_interface::ListenParams& params);
// The poll URL: the base with "transcript" and the job id as one percent-encoded segment.
Url assemblyai_poll_url(Url base, std::string_view job_id);
PollingConfig assemblyai_polling_config();

using SpeakerTable = std::unordered_map<std::string, std::uint64_t>;
tessarin_interface::BatchWord assemblyai_batch_word(const AssemblyAIBatchWord& word, SpeakerTable& speakers,
                                                    std::uint64_t& next_speaker);
tessarin_interface::BatchChannel assemblyai_channel_from_words(std::vector<tessarin_interface::BatchWord> words,
                                                               double confidence);
tessarin_interface::BatchResponse assemblyai_batch_response(TranscriptResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> assemblyai_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::assemblyai
