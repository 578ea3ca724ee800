#include "brevanto-upload/upload.hpp"

#include "brevanto-upload/api_client.hpp"
#include "brevanto-upload/cleanup.hpp"
#include "brevanto-upload/digest.hpp"
#include "brevanto-upload/marker.hpp"

#include <api-client/client.hpp>
#include <base/log.hpp>
#include <http/checked.hpp>
#include <remote-hosts/remote_hosts.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace brevanto_upload {

namespace {

constexpr std::string_view kTarget = "brevanto_upload::worker";
using Outcome = std::expected<void, ApiError>;

bool refused_upload_header(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kRefused{"host", "authorization", "cookie", "connection",
                                                            "transfer-encoding"};
  return std::ranges::any_of(kRefused, [&](std::string_view refused) {
    return name.size() == refused.size() && std::ranges::equal(name, refused, [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

void set_uploading(UploadWorker& worker, std::optional<std::string> name) {
  worker.update_status([&](Status& status) { status.uploading = std::move(name); });
}

// The digest on the blocking pool; a failed task is an I/O error too.
async::Task<std::expected<std::string, ApiError>> digest_of(std::filesystem::path path) {
  try {
    // Named first: g++ 12 destroys a capturing lambda inside a co_await expression twice.
    auto job = [path] { return file_content_md5(path); };
    auto digest = co_await async::run_blocking(std::move(job));
    if (!digest) co_return std::unexpected(ApiError::io(digest.error().message));
    co_return std::move(*digest);
  } catch (const std::exception& error) {
    co_return std::unexpected(ApiError::io(error.what()));
  }
}

async::Task<std::expected<Presigned, ApiError>> presign(const ApiClient& client, const Config& config,
                                                        const PendingSession& session, const PendingFile& file,
                                                        const std::string& digest) {
  const nlohmann::json body = {{"content_md5", digest},
                               {"file", file.name},
                               {"session_id", session.session_id},
                               {"session_started_unix_ms", session.started_unix_ms},
                               {"size", file.size}};
  auto reply = co_await post_json(client, "/presign", config.device_token,
                                  body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!reply) co_return std::unexpected(reply.error());
  auto presigned = json::from_text<Presigned>(reply->body);
  if (!presigned) co_return std::unexpected(ApiError::http("error decoding response body"));
  co_return std::move(*presigned);
}

}  // namespace

async::Task<Outcome> put_presigned(const Presigned& presigned, const PendingFile& file) {
  if (!remote_hosts::check_host_url(presigned.url) ||
      std::ranges::any_of(presigned.headers, [](const auto& header) { return refused_upload_header(header.first); }))
    co_return std::unexpected(ApiError::other("s3 refused upload address"));
  // Read in pieces as large as the transfer takes: 4096-byte pieces sent a loopback upload at a
  // fifth of curl's speed.
  auto body = http::open_file_body(file.path, kUploadPiece);
  if (!body) co_return std::unexpected(ApiError::io(body.error().message));
  http::Request request{.method = http::Method::put, .url = presigned.url};
  for (const auto& [name, value] : presigned.headers) request.headers.push_back({name, value});
  request.body_source = std::move(body->source);
  request.limits.connect_timeout = kConnectTimeout;
  request.limits.idle_timeout = kUploadIdleTimeout;
  request.limits.max_response_bytes = kReplyLimit;
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(http_failure(reply.error(), presigned.url));
  if (reply->status >= 200 && reply->status <= 299) co_return Outcome{};
  co_return std::unexpected(ApiError::other(
      fmt::format("s3 {} {}: {}", reply->status, api_client::status_reason(static_cast<unsigned>(reply->status)),
                  bounded_error_text(http::bounded_body_text(reply->body, false)))));
}

namespace {

// Digest, presign and PUT; gives the digest sent.
async::Task<std::expected<std::string, ApiError>> send_file(const ApiClient& client, const Config& config,
                                                            const PendingSession& session, const PendingFile& file) {
  auto digest = co_await digest_of(file.path);
  if (!digest) co_return std::unexpected(digest.error());
  auto presigned = co_await presign(client, config, session, file, *digest);
  if (!presigned) co_return std::unexpected(presigned.error());
  if (auto put = co_await put_presigned(*presigned, file); !put) co_return std::unexpected(put.error());
  co_return std::move(*digest);
}

// One file: status, digest, presign, PUT, marker entry.
async::Task<Outcome> upload_file(UploadWorker& worker, const ApiClient& client, const Config& config,
                                 const PendingSession& session, Marker& marker, const PendingFile& file) {
  set_uploading(worker, file.name);
  auto sent = co_await send_file(client, config, session, file);
  set_uploading(worker, std::nullopt);
  if (!sent) co_return std::unexpected(sent.error());

  const auto uploaded_at = system_time_unix_ms(worker.now());
  marker.files[file.name] = Uploaded{file.size, file.modified_unix_ms, *sent, uploaded_at};
  if (auto saved = save_upload_marker(session.dir, marker); !saved) co_return std::unexpected(ApiError::io(saved.error().message));
  worker.update_status([&](Status& status) {
    status.last_upload_unix_ms = uploaded_at;
    status.pending_files = status.pending_files > 0 ? status.pending_files - 1 : 0;
    status.pending_bytes = status.pending_bytes > file.size ? status.pending_bytes - file.size : 0;
  });
  base::log::info(kTarget, "brevanto_uploaded", {{"file", file.name}, {"session", session.session_id}});
  co_return Outcome{};
}

async::Task<Outcome> upload_all(UploadWorker& worker, const Config& config, const std::vector<PendingSession>& sessions) {
  const auto client = api_client_new(config.api_url);
  for (const auto& session : sessions) {
    auto marker = load_upload_marker(session.dir);
    for (const auto& file : session.files)
      if (auto done = co_await upload_file(worker, client, config, session, marker, file); !done)
        co_return std::unexpected(done.error());
  }
  co_return Outcome{};
}

async::Task<Outcome> heartbeat_if_due(UploadWorker& worker, const Config& config) {
  const auto now = system_time_unix_ms(worker.now());
  const auto since = now > config.last_heartbeat_unix_ms ? now - config.last_heartbeat_unix_ms : 0;
  if (config.blocked || since < kHeartbeatEveryMs) co_return Outcome{};
  const auto status = worker_status(worker);
  const HeartbeatRequest body{status.pending_files, status.pending_bytes, status.oldest_pending_unix_ms,
                              worker.app_version(), "linux"};
  auto reply = co_await post_json(api_client_new(config.api_url), "/heartbeat", config.device_token, json::to_text(body));
  if (!reply) co_return std::unexpected(reply.error());
  // Only the heartbeat time changes: a configuration saved meanwhile (an enrolment) is kept.
  auto saved = uploader_config_update(worker.config_file(), [&](Config& current) {
    if (current.device_token != config.device_token) return false;
    current.last_heartbeat_unix_ms = now;
    return true;
  });
  if (!saved) co_return std::unexpected(ApiError::io(saved.error().message));
  co_return Outcome{};
}

// After a 401 from the uploads: the device blocked on disk (only that field), unless an enrolment
// replaced the configuration meanwhile.
Outcome block_after_unauthorized(UploadWorker& worker, const Config& config) {
  auto saved = uploader_config_update(worker.config_file(), [&](Config& current) {
    if (current.device_token != config.device_token) return false;
    current.blocked = true;
    return true;
  });
  if (!saved) return std::unexpected(ApiError::io(saved.error().message));
  worker_refresh_status(worker);
  return std::unexpected(ApiError::unauthorized());
}

}  // namespace

void set_pending_totals(UploadWorker& worker, const std::vector<PendingSession>& sessions) {
  std::uint64_t files = 0, bytes = 0;
  std::optional<std::uint64_t> oldest;
  for (const auto& session : sessions)
    for (const auto& file : session.files) {
      ++files;
      bytes += file.size;
      if (!oldest || file.modified_unix_ms < *oldest) oldest = file.modified_unix_ms;
    }
  worker.update_status([&](Status& status) {
    status.pending_files = files;
    status.pending_bytes = bytes;
    status.oldest_pending_unix_ms = oldest;
  });
}

async::Task<std::expected<void, ApiError>> upload_pass(std::shared_ptr<UploadWorker> worker) {
  const auto config = uploader_config_load(worker->config_file());
  if (!config) co_return Outcome{};

  std::vector<PendingSession> sessions;
  try {
    const auto root = worker->sessions_root();
    const auto now = worker->now();
    auto scan = [root, now] { return scan_sessions(root, now); };
    sessions = co_await async::run_blocking(std::move(scan));
  } catch (const std::exception& error) {
    base::log::warn(kTarget, "brevanto_scan_failed", {{"error", error.what()}});
  }
  set_pending_totals(*worker, sessions);

  if (!config->blocked) {
    auto uploaded = co_await upload_all(*worker, *config, sessions);
    if (!uploaded) {
      if (uploaded.error().kind == ApiError::Kind::Unauthorized) co_return block_after_unauthorized(*worker, *config);
      co_return uploaded;
    }
  }

  try {
    const auto root = worker->sessions_root();
    const auto now = worker->now();
    auto cleanup = [root, now] { return cleanup_uploaded_audio(root, kUploadedAudioAge, now); };
    co_await async::run_blocking(std::move(cleanup));
  } catch (const std::exception& error) {
    base::log::warn(kTarget, "brevanto_cleanup_failed", {{"error", error.what()}});
  }

  if (auto beat = co_await heartbeat_if_due(*worker, *config); !beat) co_return beat;
  worker->update_status([](Status& status) { status.last_error.reset(); });
  co_return Outcome{};
}

}  // namespace brevanto_upload
