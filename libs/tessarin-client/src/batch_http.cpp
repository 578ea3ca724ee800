#include "tessarin-client/batch_http.hpp"

#include "base/utf8.hpp"

#include "async/cancel.hpp"
#include "async/task.hpp"
#include "base/panic.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client {

namespace {

// Ends the transfer when the request's awaiting task goes (an abandoned request, a run's time limit).
struct StopTransferOnExit {
  async::CancelToken stop;
  ~StopTransferOnExit() { stop.cancel(); }
};

}  // namespace

async::Task<std::expected<std::string, SttClientError>> send_batch_request(http::Request request) {
  auto reply = co_await send_batch_request_with_status(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->body);
}

async::Task<std::expected<BatchReply, SttClientError>> send_batch_request_with_status(http::Request request) {
  request.limits.idle_timeout = kBatchIdleTimeout;
  request.limits.reply_head_timeout = kBatchReplyHeadTimeout;
  StopTransferOnExit guard{request.cancel ? request.cancel->child() : async::CancelToken()};
  request.cancel = guard.stop;
  // The transfer runs as a task of its own: awaiting its join can be given up, awaiting the transfer
  // itself could not.
  auto transfer = async::spawn(http::send_checked(std::move(request)));
  auto joined = co_await transfer.join();
  if (!joined) co_return std::unexpected(SttClientError{SttClientError::Kind::Task, joined.error().to_string()});
  auto reply = std::move(*joined);
  if (!reply) {
    const auto kind = reply.error().head_received ? SttClientError::Kind::Http : SttClientError::Kind::HttpMiddleware;
    co_return std::unexpected(SttClientError{kind, reply.error().error.to_string()});
  }
  if (!reply->success()) {
    co_return std::unexpected(
        SttClientError::unexpected_status(static_cast<std::uint16_t>(reply->status), reply->error_text()));
  }
  co_return BatchReply{static_cast<std::uint16_t>(reply->status), std::move(reply->body)};
}

std::expected<std::string, SttClientError> provider_batch_url(std::string_view api_base, CloudProvider provider,
                                                              std::string_view default_base_path, std::string_view path) {
  const std::string default_base =
      api_base.empty() ? "https://" + provider_hosts()->of(provider).default_host + std::string(default_base_path) : "";
  return batch_url(api_base, default_base, path,
                   "invalid_default_" + std::string(cloud_provider_as_str(provider)) + "_api_base");
}

std::expected<std::string, SttClientError> batch_url(std::string_view api_base, std::string_view default_base,
                                                     std::string_view path, std::string_view invariant) {
  std::optional<Url> base;
  if (api_base.empty()) {
    base = parse_url(default_base);
    if (!base) base::panic(std::string(invariant));
  } else {
    auto given = parse_url_with_reason(api_base);
    if (!given) return std::unexpected(audio_processing_error("invalid api_base: " + given.error()));
    base = std::move(*given);
  }
  append_url_path(*base, path);
  return std::string(base->buffer());
}

std::expected<http::FileBody, SttClientError> open_audio_file_body(const std::filesystem::path& path) {
  auto body = http::open_file_body(path);
  if (!body) return std::unexpected(file_body_error(body.error()));
  return std::move(*body);
}

std::expected<http::FilePart, SttClientError> named_audio_file_part(const std::filesystem::path& path) {
  auto part = http::audio_file_part(path);
  if (!part) {
    return std::unexpected(audio_processing_error("failed to open file " + path.string() + ": " + part.error().message));
  }
  part->file_name = upload_file_name(path);
  return std::move(*part);
}

std::string upload_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return !name.empty() && base::is_valid_utf8(name) ? name : "audio.wav";
}

SttClientError file_body_error(const http::FileBodyError& error) {
  const char* prefix = error.failure == http::FileBodyFailure::open ? "failed to open file: " : "failed to inspect file: ";
  return audio_processing_error(prefix + error.message);
}

http::Request bearer_request(http::Method method, std::string url, const std::string& api_key) {
  http::Request request{.method = method, .url = std::move(url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  return request;
}

}  // namespace tessarin_client
