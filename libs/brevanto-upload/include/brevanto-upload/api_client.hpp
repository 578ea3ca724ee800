#pragma once
// The frame of every team backend call: a POST of a JSON object to the base URL followed by a path,
// the device token as bearer credential, and the classification of the reply's status.
//
// Every request has its limits: 15 s to connect, 30 s for the whole JSON exchange, a reply of at
// most 1 MiB. A base URL (also one read from brevanto.json) is used only when
// remote_hosts::check_host_url admits it (https, or http to a loopback host); otherwise nothing is
// sent and the call fails with "team backend address refused".
#include "brevanto-upload/api_error.hpp"

#include <async/task.hpp>
#include <http/http.hpp>
#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

namespace brevanto_upload {

inline constexpr auto kConnectTimeout = std::chrono::seconds(15);
inline constexpr auto kJsonRequestTimeout = std::chrono::seconds(30);
inline constexpr std::size_t kReplyLimit = 1024 * 1024;

struct ApiClient {
  std::string base_url;  // trailing "/" removed
};

// Every trailing "/" removed; nothing else is looked at.
ApiClient api_client_new(std::string base_url);

// The full URL of a path, or the refusal: "builder error" for an empty base, "team backend address
// refused" for one check_host_url does not admit.
std::expected<std::string, ApiError> request_url(const ApiClient& client, std::string_view path);

// 401 Unauthorized; 404 NotFound and 409 Conflict with the body; any other status outside 2xx
// Other("<code> <reason>: <body>"); 2xx passes.
std::expected<void, ApiError> api_send(const http::Response& reply);

// The HTTP layer's failure as an Http error: "request or response body error" for a reply over its
// limit, "builder error" for a request that could not be made, otherwise "error sending request for
// url (<url>)".
ApiError http_failure(const http::Error& error, const std::string& url);

// A JSON POST: the body, the bearer token when given, the limits above. Gives the reply whose
// status api_send passed.
async::Task<std::expected<http::Response, ApiError>> post_json(const ApiClient& client, std::string path,
                                                               std::optional<std::string> device_token,
                                                               std::string body);

// The reply type of a call whose answer carries nothing: 204, or a 2xx body that is JSON null.
struct NoReply {
  bool operator==(const NoReply&) const = default;
};

// The reply of a passed status as R: a 204 from JSON null (Io with the reader's text when R cannot
// be made from it), any other body read whole (Http "error decoding response body" when it is not R).
template <class R>
std::expected<R, ApiError> decode_reply(const http::Response& reply) {
  if constexpr (std::is_same_v<R, NoReply>) {
    if (reply.status == 204) return NoReply{};
    auto value = nlohmann::json::parse(reply.body, nullptr, false);
    if (value.is_discarded() || !value.is_null()) return std::unexpected(ApiError::http("error decoding response body"));
    return NoReply{};
  } else {
    if (reply.status == 204) {
      auto made = json::from_value<R>(nlohmann::json(nullptr));
      if (!made) return std::unexpected(ApiError::io(made.error().to_string()));
      return std::move(*made);
    }
    auto read = json::from_text<R>(reply.body);
    if (!read) return std::unexpected(ApiError::http("error decoding response body"));
    return std::move(*read);
  }
}

// The authorised POST with a typed reply.
template <class R>
async::Task<std::expected<R, ApiError>> api_post(ApiClient client, std::string device_token, std::string path,
                                                 std::string body) {
  auto reply = co_await post_json(client, std::move(path), std::move(device_token), std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  co_return decode_reply<R>(*reply);
}

struct Enrollment {
  std::string org_id;
  std::string org_name;
  std::string user_id;
  std::string device_token;
  bool operator==(const Enrollment&) const = default;
};
constexpr auto json_schema(json::tag<Enrollment>) {
  return json::record<Enrollment>("Enrollment", json::field("org_id", &Enrollment::org_id),
                                  json::field("org_name", &Enrollment::org_name),
                                  json::field("user_id", &Enrollment::user_id),
                                  json::field("device_token", &Enrollment::device_token));
}

// POST "/enroll" without a token; a 404 is "That invite code wasn't recognized.".
async::Task<std::expected<Enrollment, ApiError>> api_enroll(ApiClient client, std::string invite_code,
                                                            std::string user_name, std::string device_name);

}  // namespace brevanto_upload
