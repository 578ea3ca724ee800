#include "brevanto-upload/api_client.hpp"

#include <api-client/client.hpp>
#include <http/checked.hpp>
#include <remote-hosts/remote_hosts.hpp>

#include <fmt/format.h>

namespace brevanto_upload {

ApiClient api_client_new(std::string base_url) {
  while (base_url.ends_with('/')) base_url.pop_back();
  return {std::move(base_url)};
}

std::expected<std::string, ApiError> request_url(const ApiClient& client, std::string_view path) {
  if (client.base_url.empty()) return std::unexpected(ApiError::http("builder error"));
  auto url = client.base_url + std::string(path);
  if (!remote_hosts::check_host_url(url)) return std::unexpected(ApiError::other("team backend address refused"));
  return url;
}

std::expected<void, ApiError> api_send(const http::Response& reply) {
  const auto body = [&] { return bounded_error_text(http::bounded_body_text(reply.body, false)); };
  switch (reply.status) {
    case 401: return std::unexpected(ApiError::unauthorized());
    case 404: return std::unexpected(ApiError{ApiError::Kind::NotFound, body()});
    case 409: return std::unexpected(ApiError{ApiError::Kind::Conflict, body()});
    default: break;
  }
  if (reply.status >= 200 && reply.status <= 299) return {};
  return std::unexpected(ApiError::other(fmt::format(
      "{} {}: {}", reply.status, api_client::status_reason(static_cast<unsigned>(reply.status)), body())));
}

ApiError http_failure(const http::Error& error, const std::string& url) {
  if (error.kind == http::Error::Kind::too_large) return ApiError::http("request or response body error");
  if (error.kind == http::Error::Kind::invalid_request) return ApiError::http("builder error");
  return ApiError::http("error sending request for url (" + url + ")");
}

async::Task<std::expected<http::Response, ApiError>> post_json(const ApiClient& client, std::string path,
                                                               std::optional<std::string> device_token,
                                                               std::string body) {
  auto url = request_url(client, path);
  if (!url) co_return std::unexpected(url.error());
  if (device_token && !http::is_safe_header_text(*device_token)) co_return std::unexpected(ApiError::http("builder error"));
  http::Request request{.method = http::Method::post, .url = *url};
  if (device_token) request.headers.push_back({"authorization", "Bearer " + *device_token});
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  request.limits.connect_timeout = kConnectTimeout;
  request.limits.total_timeout = kJsonRequestTimeout;
  request.limits.max_response_bytes = kReplyLimit;
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(http_failure(reply.error(), *url));
  if (auto passed = api_send(*reply); !passed) co_return std::unexpected(passed.error());
  co_return std::move(*reply);
}

async::Task<std::expected<Enrollment, ApiError>> api_enroll(ApiClient client, std::string invite_code,
                                                            std::string user_name, std::string device_name) {
  auto url = request_url(client, "/enroll");
  if (!url) co_return std::unexpected(url.error());
  const nlohmann::json body = {{"device_name", device_name}, {"invite_code", invite_code}, {"user_name", user_name}};
  http::Request request{.method = http::Method::post, .url = *url};
  request.headers.push_back({"content-type", "application/json"});
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.limits.connect_timeout = kConnectTimeout;
  request.limits.total_timeout = kJsonRequestTimeout;
  request.limits.max_response_bytes = kReplyLimit;
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(http_failure(reply.error(), *url));
  if (reply->status == 404) co_return std::unexpected(ApiError::other("That invite code wasn't recognized."));
  if (auto passed = api_send(*reply); !passed) co_return std::unexpected(passed.error());
  auto enrollment = json::from_text<Enrollment>(reply->body);
  if (!enrollment) co_return std::unexpected(ApiError::http("error decoding response body"));
  co_return std::move(*enrollment);
}

}  // namespace brevanto_upload
