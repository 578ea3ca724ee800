#pragma once
// The direct batch route of a recording: sent whole, or in the parts its provider's upload limits ask
// for (answers joined into one transcript), one request at a time under the recording's time limit.
// The house cloud gets an oversized WAV recording as MP3; Google Cloud gets 55 s mono chunks of every
// channel; DashScope and Nari are refused.
#include "vaviroru2-core/direct_task.hpp"
#include "vaviroru2-core/upload_limits.hpp"

#include <async/core.hpp>
#include <tessarin-client/adapter_kind.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace vaviroru2_core {

using DirectOutcome = std::expected<tessarin_interface::BatchResponse, BatchRunError>;

// The house cloud takes one file of at most 512 MiB.
inline constexpr std::uint64_t kCloudUploadMaxBytes = 536'870'912;

struct PreparedCloudUpload {
  std::filesystem::path path;           // the recording itself, or its MP3
  std::optional<BatchTempDir> temp_dir;  // holds the MP3; removed with the record
};

// A recording above `max_bytes` (metadata only, nothing read) is re-encoded to MP3 when it is a WAV
// file and refused otherwise; an MP3 still above it is refused. Failures are `DirectRequestFailed`
// for "corvane" with a user text.
async::Task<std::expected<PreparedCloudUpload, BatchRunError>> prepare_cloud_upload(
    std::filesystem::path recording, std::uint64_t max_bytes = kCloudUploadMaxBytes);

// 55 s at 16 kHz.
inline constexpr std::uint64_t kGoogleCloudChunkFrames = 880'000;
inline constexpr std::size_t kGoogleCloudMaxChannels = 8;

struct GoogleCloudChunks {
  std::vector<std::vector<std::filesystem::path>> channels;  // "channel-<c>-segment-<n>.wav", in order
  BatchTempDir temp_dir;
};

// Blocking: the recording decoded once at 16 kHz into mono 16-bit WAV chunks of `chunk_frames` frames
// per channel (the last one shorter). More than 8 channels are refused before anything is written.
std::expected<GoogleCloudChunks, std::string> google_cloud_split_channels(
    const std::filesystem::path& recording, std::uint64_t chunk_frames = kGoogleCloudChunkFrames);

// Google Cloud's path: every chunk through `row` (900 s each, one channel declared), each channel's
// chunks joined, their words marked with the channel; metadata {"provider": "google_cloud"}.
async::Task<DirectOutcome> google_cloud_batch_transcribe(const DirectProvider& row, DirectBatchRequest request,
                                                         tessarin_interface::ListenParams params,
                                                         std::uint64_t chunk_frames = kGoogleCloudChunkFrames);

// One provider's file: measured, timed, cut when `limits` ask for it, each part sent in turn (the
// first failure ends the run and removes the parts), the answers merged.
async::Task<DirectOutcome> direct_file_transcribe(const DirectProvider& row, DirectBatchRequest request,
                                                  tessarin_interface::ListenParams params,
                                                  std::optional<UploadLimits> limits);

// The route's entry for a provider. A kind whose file request does not exist yet refuses with
// `BatchCapabilityUnsupported`; DashScope and Nari with `DirectBatchUnsupported`.
async::Task<DirectOutcome> direct_batch_transcribe(DirectBatchRequest request, tessarin_interface::ListenParams params,
                                                   tessarin_client::AdapterKind kind);

}  // namespace vaviroru2_core
