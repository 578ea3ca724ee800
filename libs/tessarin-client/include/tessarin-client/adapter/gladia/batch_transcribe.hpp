#pragma once
// Gladia's file transcription: the file uploaded, a pre-recorded job created for it, the job polled
// (at once, then every 3 s, at most 300 checks) and the finished job mapped to a file result. The job
// is never deleted at the provider.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/job_polling.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::gladia::batch {

// The upload's content type by the file's extension, exact case (upload_audio_content_type).
std::string_view gladia_audio_mime_type(const std::filesystem::path& path);
// The job request as compact JSON: audio_url, model ("solaria-1" for "auto"/"cloud"), language_config
// (Gladia's codes, no code switching), diarization, diarization_config (the counts given),
// custom_vocabulary, name_consistency; keys without a value left out.
std::string gladia_job_request(std::string_view audio_url, const tessarin_interface::ListenParams& params);
// base/pre-recorded/<job id as one percent-encoded segment>.
Url gladia_poll_url(Url base, std::string_view job_id);
// "transcription timed out", 3 s, 300 checks.
PollingConfig gladia_polling_config();

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> gladia_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::gladia::batch
