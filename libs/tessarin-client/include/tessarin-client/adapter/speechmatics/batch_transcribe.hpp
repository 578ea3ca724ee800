#pragma once
// Speechmatics' file transcription: the file and a job configuration submitted to the jobs
// endpoint, then the transcript asked for until it is ready (at most 30 times, a pause between
// attempts), mapped to a file result. Failed jobs end the call with their state and last error.
#include <expected>
#include <filesystem>
#include <string>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "nlohmann/json.hpp"
#include "tessarin-client/adapter/speechmatics/batch_records.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::speechmatics {

inline constexpr std::uint32_t kMaxTranscriptAttempts = 30;

// The pause before each further transcript request (a setting; 2 s): a provider that answers 404 at
// once does not use up the attempts in a moment.
async::Duration transcript_retry_delay();
void set_transcript_retry_delay(async::Duration delay);

// <base, default https://<Speechmatics host>/v2>/jobs.
std::expected<std::string, SttClientError> speechmatics_jobs_url(std::string_view api_base);
nlohmann::json speechmatics_additional_vocab(const std::vector<std::string>& keywords);
// {"transcription_config":{...},"type":"transcription"}, keys sorted.
std::string speechmatics_transcription_config(const tessarin_interface::ListenParams& params);
// AudioProcessing "Speechmatics job <status>[: <last error, trimmed>]" for a deleted, expired or
// rejected job; none otherwise.
std::optional<SttClientError> speechmatics_job_failure(const SpeechmaticsJob& job);

async::Task<std::expected<SpeechmaticsTranscript, SttClientError>> speechmatics_fetch_transcript(
    std::string api_base, std::string api_key, std::string job_id);
async::Task<std::expected<SpeechmaticsJobResponse, SttClientError>> speechmatics_get_job(std::string api_base,
                                                                                          std::string api_key,
                                                                                          std::string job_id);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> speechmatics_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::speechmatics
