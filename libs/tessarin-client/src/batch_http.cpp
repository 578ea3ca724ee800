#include "tessarin-client/batch_http.hpp"

#include "base/panic.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client {

async::Task<std::expected<std::string, SttClientError>> send_batch_request(http::Request request) {
  request.limits.idle_timeout = kBatchIdleTimeout;
  auto reply = co_await http::send_checked(std::move(request));
  if (!reply) {
    const auto kind = reply.error().head_received ? SttClientError::Kind::Http : SttClientError::Kind::HttpMiddleware;
    co_return std::unexpected(SttClientError{kind, reply.error().error.to_string()});
  }
  if (!reply->success()) {
    co_return std::unexpected(
        SttClientError::unexpected_status(static_cast<std::uint16_t>(reply->status), reply->error_text()));
  }
  co_return std::move(reply->body);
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
    base = parse_url(api_base);
    if (!base) return std::unexpected(audio_processing_error("invalid api_base: relative URL without a base"));
  }
  append_url_path(*base, path);
  return std::string(base->buffer());
}

}  // namespace tessarin_client
