#pragma once
// The house cloud API's client: a base URL, kept exactly as given, and the signed-in user's token in
// the authorization header. One client per command; each operation sends one request:
//   URL = base URL + path ("//" after a base ending in "/"), headers accept and api-version "1.0.0"
//   (content-type with a body), 200 decoded into the reply record, a documented error status an
//   `ErrorReply`, anything else `UnexpectedStatus`. Every request has a connect limit of 10 s, 30 s
//   in all and a 16 MiB reply cap. Error texts never carry the token; a reply body shows at most its
//   first 1,024 bytes, reply headers only their names.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <http/http.hpp>

namespace api_client {

inline constexpr std::string_view kApiVersion = "1.0.0";
// How much of a reply body an error text shows.
inline constexpr std::size_t kBodyExcerptBytes = 1024;

// The signed-in user's access token, read anew for every command: none when nobody is signed in, or
// the reason it could not be read. The sign-in store places one in managed state.
using AccessTokenSource = std::function<std::expected<std::optional<std::string>, std::string>()>;

struct CloudApiClient {
  std::string base_url;                // as given: nothing trimmed or added
  std::vector<http::Header> headers;   // the client's default headers: authorization
  http::Limits limits;                 // connect 10 s, 30 s per request, replies under 16 MiB
};

// Why new_cloud_api_client failed; to_string() is the text.
struct NewClientError {
  enum class Kind { invalid_header_value, http_client };
  Kind kind = Kind::invalid_header_value;
  std::string message;
  const std::string& to_string() const { return message; }
};

// The client for `base_url` with "Bearer <token>" as its authorization header. A token with a byte
// 0-8, 10-31 or 127 (a tab is allowed) fails with "failed to parse header value"; nothing is sent.
std::expected<CloudApiClient, NewClientError> new_cloud_api_client(std::string base_url, std::string_view token);

struct CloudApiError {
  enum class Kind { Communication, ErrorReply, UnreadableBody, InvalidPayload, UnexpectedStatus };
  Kind kind = Kind::Communication;
  std::string message;                // the HTTP client's text, or the JSON reader's (InvalidPayload)
  unsigned status = 0;                // ErrorReply, UnexpectedStatus
  std::vector<std::string> header_names;  // ErrorReply, UnexpectedStatus: in the reply's order
  std::string url;                    // UnexpectedStatus: the request URL
  std::string body_excerpt;           // InvalidPayload: the body's first kBodyExcerptBytes
  bool body_cut = false;              // the body was longer than the excerpt

  // "Communication Error: ...", "Error Response: status: 401 Unauthorized; headers: {...}; value: ()",
  // "Invalid Response Body Bytes: ...", "Invalid Response Payload (b\"...\"): ...",
  // "Unexpected Response: Response { url: \"...\", status: 404, headers: {...} }".
  std::string to_string() const;
};

template <class T>
struct CloudApiResponse {
  T value;
  std::uint16_t status = 200;
  std::vector<http::Header> headers;
};

// The standard reason phrase of a status, "<unknown status code>" when it has none.
std::string_view status_reason(unsigned status);

// One operation of the API: how it is sent and which error statuses it documents (401 and 500; 424
// too for the calendar operations). The table is in operations.hpp.
struct OperationSpec {
  std::string_view id;
  http::Method method;
  std::string_view path;
  bool documents_424;
};

namespace detail {

// Sends one request of an operation, with `body` as its JSON body when there is one. Gives the 200
// reply, or the error for everything else.
async::Task<std::expected<http::Response, CloudApiError>> send_operation(const CloudApiClient& client,
                                                                         const OperationSpec& operation,
                                                                         std::optional<std::string> body);
CloudApiError invalid_payload(std::string_view body, std::string reader_error);

}  // namespace detail

}  // namespace api_client
