#pragma once
// Rev AI's file transcription: the file submitted as a job, the job asked for at once and then every
// 2 s (at most 450 times) until it is transcribed or failed, then its transcript fetched and mapped
// to a file result. The job is never deleted at the provider.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::revai {

inline constexpr std::uint32_t kMaxStatusRequests = 450;
inline constexpr auto kStatusInterval = std::chrono::seconds(2);
inline constexpr std::string_view kTranscriptMediaType = "application/vnd.rev.transcript.v1.0+json";

// <base, default https://<Rev AI host>/speechtotext/v1>/jobs.
std::expected<std::string, SttClientError> revai_jobs_url(std::string_view api_base);
// The first language's tag in lower case ("en-us").
std::string revai_language_option(const tessarin_interface::Language& language);
// The "options" part, keys sorted: custom_vocabularies [{"phrases": keywords}], language; none when
// neither applies.
std::optional<std::string> revai_job_options(const tessarin_interface::ListenParams& params);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> revai_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::revai
