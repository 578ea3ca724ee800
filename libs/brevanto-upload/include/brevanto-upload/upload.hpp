#pragma once
// The upload pass and the loop that runs it.
//
// A pass: reload the configuration (none: done), scan the sessions (blocking pool), set the pending
// totals, and unless the device is blocked upload each pending file in scan order (digest, POST
// "/presign", a streamed PUT to the presigned address, the marker entry saved at once); then delete
// week-old uploaded audio, send the daily heartbeat, and clear `last_error`. The first failure ends
// the pass; a 401 from "/presign" marks the device blocked.
//
// The PUT goes only where remote_hosts::check_host_url admits (https, or http to a loopback host),
// and never with a Host, Authorization, Cookie, Connection or Transfer-Encoding header from the
// presign answer: otherwise nothing is sent and the pass fails with "s3 refused upload address". It
// fails after 60 s without a byte either way.
//
// The loop: a pass at once, then 60 s after a success and 60 s × 2^min(failures, 5), at most 1800 s,
// after consecutive failures; `wake_upload_worker` ends a wait at once.
#include "brevanto-upload/api_error.hpp"
#include "brevanto-upload/scan.hpp"
#include "brevanto-upload/worker.hpp"

#include <async/task.hpp>

#include <json/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brevanto_upload {

inline constexpr auto kUploadIdleTimeout = std::chrono::seconds(60);
inline constexpr std::size_t kUploadPiece = 1024 * 1024;  // a read of the file for the PUT, at most
inline constexpr auto kUploadedAudioAge = std::chrono::seconds(604'800);
inline constexpr std::uint64_t kHeartbeatEveryMs = 86'400'000;

struct Presigned {
  std::string url;
  std::map<std::string, std::string> headers;
};
constexpr auto json_schema(json::tag<Presigned>) {
  return json::record<Presigned>("Presigned", json::field("url", &Presigned::url),
                                 json::field("headers", &Presigned::headers));
}

struct HeartbeatRequest {
  std::uint64_t pending_files = 0;
  std::uint64_t pending_bytes = 0;
  std::optional<std::uint64_t> oldest_pending_unix_ms;
  std::string app_version;
  std::string platform = "linux";
};
constexpr auto json_schema(json::tag<HeartbeatRequest>) {
  return json::record<HeartbeatRequest>(
      "HeartbeatRequest", json::field("pending_files", &HeartbeatRequest::pending_files),
      json::field("pending_bytes", &HeartbeatRequest::pending_bytes),
      json::field("oldest_pending_unix_ms", &HeartbeatRequest::oldest_pending_unix_ms),
      json::field("app_version", &HeartbeatRequest::app_version), json::field("platform", &HeartbeatRequest::platform));
}

// The PUT of one file to its presigned address, streamed in 4096-byte reads, with exactly the
// presigned headers (after the checks above).
async::Task<std::expected<void, ApiError>> put_presigned(const Presigned& presigned, const PendingFile& file);

// The pending counts of the scanned sessions into the status.
void set_pending_totals(UploadWorker& worker, const std::vector<PendingSession>& sessions);

async::Task<std::expected<void, ApiError>> upload_pass(std::shared_ptr<UploadWorker> worker);

// The wait after a pass: 60 s after a success (failures 0), else 60 s × 2^min(failures, 5), at most 1800 s.
std::chrono::seconds upload_delay(std::uint32_t failures);

// Runs passes for as long as the runtime runs.
async::Task<void> upload_loop(std::shared_ptr<UploadWorker> worker);

}  // namespace brevanto_upload
