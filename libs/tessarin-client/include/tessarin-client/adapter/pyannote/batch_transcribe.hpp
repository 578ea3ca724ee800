#pragma once
// pyannote's file transcription with diarization: an upload location asked for a media key of our
// own, the file put there (no credential goes with it), a diarization job with transcription, the
// job polled (at once, then every 2 s, at most 300 checks) and the succeeded job mapped. Nothing is
// cancelled or deleted at the provider.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "tessarin-client/adapter/pyannote/batch_records.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/job_polling.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::pyannote {

// The REST base: the configured base with "v1" appended (unless it ends with it), or the provider
// hosts table's pyannote base unchanged. A base that does not parse is AudioProcessing
// "invalid_api_base".
std::expected<Url, SttClientError> pyannote_api_base(std::string_view api_base);
// "media://tessarin/<pid>-<Unix ms>-<32 random hex digits>-<file name>": the random part keeps two
// files of the same name sent in the same millisecond apart. The name is the path's last component,
// "audio.wav" when there is none or it is not UTF-8.
std::string pyannote_media_url(const std::filesystem::path& file);
// The job body: precision-2 with transcription, the speaker counts asked for (max and min also
// from the custom query keys "pyannote_max_speakers" / "pyannote_min_speakers", num only explicitly).
PyannoteDiarizeRequest pyannote_diarize_request(std::string media_url, const tessarin_interface::ListenParams& params);
// The upload location as the provider gave it, when it is https (http only to a local host); a
// ProviderFailure otherwise.
std::expected<std::string, SttClientError> pyannote_upload_location(std::string_view url);
// The output's error text when there is one (also empty), else "pyannote job <status>".
std::string pyannote_job_failure_message(const JobResponse& job);
// 408, 429 and 500-599.
bool is_retryable_status(std::uint16_t status);
// 2 s, 300 attempts, "pyannote job timed out".
PollingConfig pyannote_polling_config();

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> pyannote_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::pyannote
