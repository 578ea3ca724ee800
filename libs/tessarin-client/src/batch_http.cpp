#include "tessarin-client/batch_http.hpp"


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

}  // namespace tessarin_client
