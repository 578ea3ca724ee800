#pragma once
// The Soniox API client and the file transcription over it: upload the file, create a transcription
// job, poll it every 2 s (at most 1800 times), read the transcript, then delete the transcription and
// the file whatever happened. Every request has a connect limit and a 60 s idle limit and a bounded
// reply. A cancelled transcription still removes what it left at the provider: a detached
// best-effort deletion of the transcription, then of the file, runs with a short time limit.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "async/core.hpp"
#include "soniox/records.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace soniox {

using tessarin_client::SttClientError;

inline constexpr std::string_view kModel = "stt-async-v5";
inline constexpr std::size_t kPollAttempts = 1800;
inline constexpr std::chrono::seconds kPollInterval{2};
inline constexpr std::chrono::seconds kCleanupLimit{10};

// The Soniox API base ("https://<API host>", no path): a setting, the built-in default until set.
std::string api_base();
void set_api_base(std::string base);

// The create request's body, keys in ascending order.
std::string create_transcription_body(const tessarin_interface::ListenParams& params, std::string_view file_id);

// From an uploaded file's id to the transcript; the transcription is deleted whatever the outcome.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> soniox_run_transcription(
    std::string api_key, tessarin_interface::ListenParams params, std::string file_id);

// Upload, transcription, and the deletion of the uploaded file.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> soniox_transcribe_file(
    std::filesystem::path file, std::string api_key, tessarin_interface::ListenParams params);

}  // namespace soniox
