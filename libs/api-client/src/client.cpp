#include "api-client/client.hpp"

#include <algorithm>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <web-url/url.hpp>

namespace api_client {

namespace {

// The bytes in double quotes: printable ASCII as it is, quote and backslash escaped, \n \r \t \0, and
// every other byte as \xNN.
std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
        else out += fmt::format("\\x{:02x}", c);
    }
  }
  out += '"';
  return out;
}

std::string header_names_text(const std::vector<std::string>& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted_bytes(names[i]);
  }
  return out + "}";
}

std::vector<std::string> names_of(const std::vector<http::Header>& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const auto& header : headers) names.push_back(header.name);
  return names;
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace

std::string_view status_reason(unsigned status) {
  namespace beast_http = boost::beast::http;
  const auto known = beast_http::int_to_status(status);
  if (known == beast_http::status::unknown) return "<unknown status code>";
  return beast_http::obsolete_reason(known);
}

std::expected<CloudApiClient, NewClientError> new_cloud_api_client(std::string base_url, std::string_view token) {
  std::string value = "Bearer ";
  value += token;
  if (!valid_header_value(value))
    return std::unexpected(NewClientError{NewClientError::Kind::invalid_header_value, "failed to parse header value"});
  CloudApiClient client{.base_url = std::move(base_url), .headers = {{"authorization", std::move(value)}}, .limits = {}};
  client.limits.connect_timeout = std::chrono::seconds(10);
  client.limits.total_timeout = std::chrono::seconds(30);
  client.limits.max_response_bytes = 16 * 1024 * 1024;
  return client;
}

std::string CloudApiError::to_string() const {
  switch (kind) {
    case Kind::Communication: return "Communication Error: " + message;
    case Kind::ErrorReply:
      return fmt::format("Error Response: status: {} {}; headers: {}; value: ()", status, status_reason(status),
                         header_names_text(header_names));
    case Kind::UnreadableBody: return "Invalid Response Body Bytes: " + message;
    case Kind::InvalidPayload:
      return fmt::format("Invalid Response Payload (b{}{}): {}", quoted_bytes(body_excerpt), body_cut ? "…" : "", message);
    case Kind::UnexpectedStatus:
      return fmt::format("Unexpected Response: Response {{ url: {}, status: {}, headers: {} }}", quoted_bytes(url), status,
                         header_names_text(header_names));
  }
  return message;
}

namespace detail {

CloudApiError invalid_payload(std::string_view body, std::string reader_error) {
  CloudApiError error{.kind = CloudApiError::Kind::InvalidPayload, .message = std::move(reader_error)};
  error.body_cut = body.size() > kBodyExcerptBytes;
  error.body_excerpt = std::string(body.substr(0, kBodyExcerptBytes));
  return error;
}

async::Task<std::expected<http::Response, CloudApiError>> send_operation(const CloudApiClient& client,
                                                                         const OperationSpec& operation,
                                                                         std::optional<std::string> body) {
  using Kind = CloudApiError::Kind;
  http::Request request{.method = operation.method, .url = client.base_url + std::string(operation.path)};
  // Only an absolute http(s) URL is sent; the HTTP client would guess a scheme for anything else.
  if (const auto url = web_url::parse_url(request.url);
      !url || (url->scheme() != "http" && url->scheme() != "https") || !web_url::authority_is_whole(*url))
    co_return std::unexpected(CloudApiError{.kind = Kind::Communication,
                                            .message = "builder error: relative URL without a base"});
  request.headers = {{"api-version", std::string(kApiVersion)}, {"accept", "application/json"}};
  if (body) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(*body);
  }
  request.headers.insert(request.headers.end(), client.headers.begin(), client.headers.end());
  request.limits = client.limits;
  const std::string url = request.url;
  // Streamed so that an error reply's body is never read and a 200 body cut short is told apart from
  // a request that got no reply.
  std::optional<http::ResponseHead> head;
  std::string received;
  http::StreamHandlers handlers{
      .on_head = [&head](const http::ResponseHead& h) {
        head = h;
        return h.status == 200;
      },
      .on_chunk = [&received](std::string_view chunk) {
        received.append(chunk);
        return true;
      }};
  auto sent = co_await http::send_streaming(std::move(request), std::move(handlers));
  if (!head) co_return std::unexpected(CloudApiError{.kind = Kind::Communication, .message = sent.error().to_string()});
  const auto status = static_cast<unsigned>(head->status);
  if (status == 200) {
    if (!sent) co_return std::unexpected(CloudApiError{.kind = Kind::UnreadableBody, .message = sent.error().to_string()});
    http::Response reply;
    static_cast<http::ResponseHead&>(reply) = std::move(*head);
    reply.body = std::move(received);
    co_return reply;
  }
  if (status == 401 || status == 500 || (status == 424 && operation.documents_424))
    co_return std::unexpected(CloudApiError{.kind = Kind::ErrorReply, .status = status, .header_names = names_of(head->headers)});
  co_return std::unexpected(
      CloudApiError{.kind = Kind::UnexpectedStatus, .status = status, .header_names = names_of(head->headers), .url = url});
}

}  // namespace detail

}  // namespace api_client
