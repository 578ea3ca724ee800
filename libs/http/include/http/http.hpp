#pragma once
// An HTTP client over libcurl for the async runtime. Every request has time limits and a cap on the
// size of the reply; TLS peers are always verified (a test may name its own CA file). A transfer
// runs on the runtime's blocking pool; the awaiting task resumes when it ends.
//
//   http::Request request{.method = http::Method::post, .url = "https://api.example/v2/live"};
//   request.headers.push_back({"content-type", "application/json"});
//   request.body = R"({"a":1})";
//   request.limits.idle_timeout = 10s;
//   std::expected<http::Response, http::Error> reply = co_await http::send(std::move(request));
//
// Time limits are measured on async::Clock, so a test that pauses the clock and advances it trips
// the idle and total limits without waiting; the connect limit is the transport's own.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancel.hpp"
#include "async/task.hpp"

namespace http {

enum class Method { get, post, put, patch, delete_, head };
std::string_view method_name(Method method);  // "GET", "POST", ...

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Limits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};  // TCP and TLS set-up
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};     // no byte in either way
  // The wait from the end of the request body to the reply's head (a server that works before it
  // answers); none: the idle limit. The idle limit still holds while bytes are due.
  std::optional<std::chrono::milliseconds> reply_head_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;               // the whole exchange
  std::size_t max_response_bytes = 16 * 1024 * 1024;                    // reply body cap
};

// Produces the request body piece by piece: fills `buffer` and returns the bytes written, 0 at the
// end, or kAbortBody to abandon the request (a transport error). Called on the transfer's thread,
// which it may block while the next bytes are made.
using BodySource = std::function<std::size_t(char* buffer, std::size_t size)>;
inline constexpr std::size_t kAbortBody = static_cast<std::size_t>(-1);

struct Request {
  Method method = Method::get;
  std::string url;  // http or https only
  std::vector<Header> headers;
  std::string body;                        // sent when no body_source is given
  BodySource body_source;                  // streamed body (chunked unless content-length is set)
  Limits limits;
  bool follow_redirects = false;           // at most 5, never from https to http
  std::optional<std::string> ca_file;      // PEM file of trusted CAs instead of the system's
  // A numeric IPv4 or IPv6 address to connect to for the URL's host and port, in place of resolving the
  // host again: the address a caller resolved and checked is the one the request reaches (no second
  // look-up for a rebinding name server to answer differently). Redirects to other hosts resolve as usual.
  std::optional<std::string> pinned_address;
  // Cancelling it ends the transfer (within about a second when idle) with Error::Kind::cancelled.
  std::optional<async::CancelToken> cancel;
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // in arrival order, names as sent
  // The first value of a header, its name compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
};

struct Error {
  enum class Kind {
    invalid_request,  // a bad URL or scheme, a header with CR, LF or NUL
    connect,          // could not reach the host
    tls,              // the TLS handshake or the peer's certificate failed
    timeout,          // a connect, idle or total limit ran out
    too_large,        // the reply body passed max_response_bytes
    transport,        // any other failure on the way
    stopped,          // the streaming consumer asked to stop
    cancelled,        // the request's cancel token was cancelled
  };
  Kind kind = Kind::transport;
  std::string message;

  std::string to_string() const;  // "http request timed out: ..." and the like
};

// Sends the request and collects the whole reply.
async::Task<std::expected<Response, Error>> send(Request request);
// The same on the calling thread, which waits for the reply: for threads that may block (never the
// runtime's own), so that their transfers wait for no shared pool.
std::expected<Response, Error> send_blocking(Request request);

// Streams the reply: `on_head` once the status and headers are in, then `on_chunk` for each piece
// of the body, both on the transfer's thread. Either returning false ends the transfer with
// Error::Kind::stopped. The size cap counts the streamed bytes too.
struct StreamHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};
async::Task<std::expected<ResponseHead, Error>> send_streaming(Request request,
                                                               StreamHandlers handlers);

// True when the text can go into a header name or value: no CR, LF or NUL.
bool is_safe_header_text(std::string_view text);

}  // namespace http
