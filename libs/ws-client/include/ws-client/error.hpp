#pragma once
// The socket client's error, its connect retry policy and the redacted form of an upgrade request.
//
// Every operation of the client fails with one WsClientError. A failed upgrade is classified into
// ConnectFailed (authentication, HTTP status, retryable, Retry-After); to_string() is the display text
// callers show, debug_string() the form the retry log writes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ws_client {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "401 Unauthorized"; a code without a standard reason reads "<code> <unknown status code>".
std::string status_with_reason(std::uint16_t status);

// A failure of the transport under the socket: what the connect, a read or a send reported.
struct TransportError {
  enum class Kind {
    io,                    // refused, reset, unreachable, DNS, end of stream without a close handshake
    handshake_incomplete,  // the peer closed the connection during the upgrade
    protocol,              // any other websocket protocol violation
    http_response,         // the upgrade was answered with an HTTP status other than 101
    timed_out,             // a send or close that did not finish in time (the connection is dropped)
    other,                 // TLS, URL, capacity, HTTP format
  };
  Kind kind = Kind::other;
  std::string detail;           // the library's own description
  std::uint16_t status = 0;     // http_response
  std::string body;             // http_response: the refusal's body when it is UTF-8, else empty
  HeaderList response_headers;  // http_response

  static TransportError http(std::uint16_t status, std::string body, HeaderList headers = {}) {
    return {Kind::http_response, {}, status, std::move(body), std::move(headers)};
  }
  // The display text: "HTTP <status> <reason> - <body>" for a refused upgrade, else the detail.
  std::string to_string() const;
  // "Io(...)", "Protocol(...)", "Http(...)", ...
  std::string debug_string() const;
  bool operator==(const TransportError&) const = default;
};

struct WsClientError {
  struct Unknown {};
  struct InvalidRequest { std::string message; };
  struct ConnectTimeout { std::uint64_t attempt = 0, max_attempts = 0; };
  struct ConnectFailed {
    std::optional<std::uint64_t> retry_after;  // seconds, 1..30
    std::string message;
    std::uint64_t attempt = 0, max_attempts = 0;
    std::optional<std::uint16_t> status;
    bool auth = false;
    bool retryable = false;
  };
  struct ConnectRetriesExhausted {
    std::optional<std::uint64_t> retry_after;
    std::string last_error;
    std::uint64_t attempts = 0;
  };
  struct RemoteClosed {
    std::string code_suffix;
    std::string reason;
    std::optional<std::uint16_t> code;
  };
  struct Connection { TransportError error; };
  struct ParseError { std::string message; };
  struct Timeout {};
  struct SendError { std::string message; };

  using Value = std::variant<Unknown, InvalidRequest, ConnectTimeout, ConnectFailed, ConnectRetriesExhausted,
                             RemoteClosed, Connection, ParseError, Timeout, SendError>;
  Value value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  template <class V>
  const V& as() const { return std::get<V>(value); }

  std::string to_string() const;
  std::string debug_string() const;
};

// RemoteClosed from a close frame's code and reason; the suffix is " with code <n>" when a code is given.
WsClientError remote_closed_error(std::optional<std::uint16_t> code, std::string reason);

// Seconds from the first "retry-after" header: an unsigned decimal (optional "+"), clamped to 1..30.
std::optional<std::uint64_t> parse_retry_after(const HeaderList& headers);

// The text of ConnectFailed's message and of Connection's display.
std::string describe_transport_error(const TransportError& error);

WsClientError classify_connect_failure(const TransportError& error, std::uint64_t attempt,
                                       std::uint64_t max_attempts);

bool is_retryable(const WsClientError& error);
std::optional<std::uint64_t> retry_after(const WsClientError& error);

struct RetryPolicy {
  std::uint64_t max_attempts = 3;  // 0 counts as 1
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds retry_delay = std::chrono::milliseconds(750);
};

struct RetryNotice {
  std::string error;           // display text of the failure
  std::uint64_t attempt = 0;   // the attempt about to be made
  std::uint64_t max_attempts = 0;
};
using OnRetry = std::function<void(const RetryNotice&)>;

// Headers whose values say nothing about the user (host, upgrade, user-agent, ...): logs show them in
// clear, and a peer may echo them.
bool is_technical_header(std::string_view name);

// The request as logs may show it: "RedactedRequest { uri: \"...\", headers: {\"name\": \"value\", ...} }".
// Query values and user information are redacted; only technical headers are shown in clear, and
// authorization keeps its scheme.
std::string redacted_request(std::string_view uri, const HeaderList& headers);

}  // namespace ws_client
