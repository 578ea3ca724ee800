#include "host/http_fetch.hpp"

#include "host/call.hpp"
#include "host/page.hpp"
#include "host/schema_types.hpp"

#include <async/cancel.hpp>
#include <async/clock.hpp>
#include <async/mpsc.hpp>
#include <async/mutex.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <http/http.hpp>
#include <http/resolve.hpp>
#include <json/schema.hpp>

#include <boost/url.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace host::stock::http_fetch {

// A header as the page gives and receives it: [name, value].
using HeaderPairs = std::vector<std::vector<std::string>>;

struct FetchRequest {
  std::string method;
  std::string url;
  HeaderPairs headers;
  std::optional<std::string> body;
};
constexpr auto json_schema(json::tag<FetchRequest>) {
  using R = FetchRequest;
  return json::record<R>("FetchRequest", json::field("method", &R::method), json::field("url", &R::url),
                         json::field("headers", &R::headers).or_default(), json::field("body", &R::body));
}

struct FetchResponse {
  std::uint32_t rid = 0;
  std::uint16_t status = 0;
  std::string status_text;
  HeaderPairs headers;
  std::string url;  // where the answer came from, after redirects
};
constexpr auto json_schema(json::tag<FetchResponse>) {
  using R = FetchResponse;
  return json::record<R>("FetchResponse", json::field("rid", &R::rid), json::field("status", &R::status),
                         json::field("statusText", &R::status_text), json::field("headers", &R::headers),
                         json::field("url", &R::url));
}

struct BodyChunk {
  std::string chunk;  // Base64
  bool done = false;
};
constexpr auto json_schema(json::tag<BodyChunk>) {
  using R = BodyChunk;
  return json::record<R>("BodyChunk", json::field("chunk", &R::chunk), json::field("done", &R::done));
}

}  // namespace host::stock::http_fetch

#define HTTP_FETCH_DESCRIBE_RECORD(T)                                                       \
  template <>                                                                              \
  struct host::Describe<host::stock::http_fetch::T> {                                      \
    static host::TypeDesc describe(host::TypeRegistry& types) {                            \
      return host::describe_record<host::stock::http_fetch::T>(types);                     \
    }                                                                                      \
  };
HTTP_FETCH_DESCRIBE_RECORD(FetchRequest)
HTTP_FETCH_DESCRIBE_RECORD(FetchResponse)
HTTP_FETCH_DESCRIBE_RECORD(BodyChunk)
#undef HTTP_FETCH_DESCRIBE_RECORD

namespace host::stock {
namespace {

using http_fetch::BodyChunk;
using http_fetch::FetchRequest;
using http_fetch::FetchResponse;
using http_fetch::HeaderPairs;

// What a transfer hands to the command that reads it, in order: a head (or a redirect to follow) or a
// failure first, then body pieces, then the end or a failure.
struct Piece {
  enum class Kind { head, redirect, chunk, end, failed };
  Kind kind = Kind::end;
  http::ResponseHead head;
  std::string data;  // a chunk's bytes, a redirect's location, a failure's text
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view status_text(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<http::Method> parse_method(std::string_view name) {
  const std::string upper = [&] {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
  }();
  for (auto method : {http::Method::get, http::Method::post, http::Method::put, http::Method::patch,
                      http::Method::delete_, http::Method::head}) {
    if (http::method_name(method) == upper) return method;
  }
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

bool is_loopback_v4(const unsigned char* a) { return a[0] == 127; }
bool is_unspecified_v4(const unsigned char* a) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; }
bool is_link_local_v4(const unsigned char* a) { return a[0] == 169 && a[1] == 254; }

// The IPv4 address inside an IPv4-mapped IPv6 one (::ffff:a.b.c.d).
const unsigned char* mapped_v4(const unsigned char* a) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a, kPrefix, 12) == 0 ? a + 12 : nullptr;
}

std::optional<std::string> refused_v4(bool https, const unsigned char* a, std::string_view shown) {
  if (is_unspecified_v4(a)) return fmt::format("{} is an unspecified address", shown);
  if (is_link_local_v4(a)) return fmt::format("{} is a link-local address", shown);
  if (!https && !is_loopback_v4(a)) return fmt::format("plain http goes only to this computer, not to {}", shown);
  return std::nullopt;
}

std::optional<std::string> refused_v6(bool https, const unsigned char* a, std::string_view shown) {
  if (const unsigned char* v4 = mapped_v4(a)) return refused_v4(https, v4, shown);
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 16) == 0) return fmt::format("{} is an unspecified address", shown);
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return fmt::format("{} is a link-local address", shown);
  const bool loopback = std::memcmp(a, kZero, 15) == 0 && a[15] == 1;
  if (!https && !loopback) return fmt::format("plain http goes only to this computer, not to {}", shown);
  return std::nullopt;
}

// The host of a URL as the resolver takes it (an IPv6 literal without its brackets).
std::string url_host(const boost::urls::url_view& url) {
  return url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.host_address())
                                                          : std::string(url.encoded_host());
}

// Resolves the host and checks every address it has; gives the one to connect to.
std::expected<std::string, std::string> resolve_checked(bool https, const std::string& host) {
  auto found = http::resolve_host(host);
  if (!found) return std::unexpected(fmt::format("could not resolve {}: {}", host, found.error()));
  for (const auto& address : *found) {
    if (auto refusal = refused_fetch_address(https, address.address())) {
      return std::unexpected(fmt::format("{} resolves to a refused address: {}", host, *refusal));
    }
  }
  return found->front().text();
}

std::expected<boost::urls::url, std::string> parse_fetch_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(fmt::format("invalid url: {}", parsed.error().message()));
  boost::urls::url url(*parsed);
  if (url.scheme_id() != boost::urls::scheme::http && url.scheme_id() != boost::urls::scheme::https) {
    return std::unexpected(fmt::format("unsupported url scheme `{}`", url.scheme()));
  }
  if (!url.has_authority() || url.host().empty()) return std::unexpected("the url has no host");
  if (url.has_userinfo()) return std::unexpected("credentials in the url are refused");
  url.remove_fragment();
  return url;
}

std::string origin_of(const boost::urls::url_view& url) {
  return fmt::format("{}://{}:{}", url.scheme(), lower(url.encoded_host()),
                     url.has_port() ? url.port() : (url.scheme_id() == boost::urls::scheme::https ? "443" : "80"));
}

// Headers a page may not set: the transport's own, and cookies (none are kept or sent).
bool is_forbidden_header(std::string_view name) {
  const auto n = lower(name);
  return n == "host" || n == "content-length" || n == "transfer-encoding" || n == "connection" || n == "cookie";
}

std::expected<std::vector<http::Header>, std::string> checked_headers(const HeaderPairs& pairs,
                                                                      const HttpFetchLimits& limits) {
  if (pairs.size() > limits.max_headers) {
    return std::unexpected(fmt::format("too many headers: {} (at most {})", pairs.size(), limits.max_headers));
  }
  std::vector<http::Header> headers;
  for (const auto& pair : pairs) {
    if (pair.size() != 2) return std::unexpected("a header must be a [name, value] pair");
    const std::string& name = pair[0];
    const std::string& value = pair[1];
    if (name.empty() || !http::is_safe_header_text(name) || !http::is_safe_header_text(value) ||
        name.find_first_of(" \t:") != std::string::npos) {
      return std::unexpected(fmt::format("invalid header name or value for `{}`",
                                         http::is_safe_header_text(name) ? name : std::string("?")));
    }
    if (is_forbidden_header(name)) return std::unexpected(fmt::format("the header `{}` may not be set", name));
    if (name.size() + value.size() > limits.max_header_bytes) {
      return std::unexpected(fmt::format("the header `{}` is longer than {} bytes", name, limits.max_header_bytes));
    }
    headers.push_back({name, value});
  }
  return headers;
}

// One request whose head has been answered: its body waits here for the page to read it.
struct OpenRequest;

class FetchState : public std::enable_shared_from_this<FetchState> {
 public:
  explicit FetchState(HttpFetchOptions options) : options_(std::move(options)) {}
  const HttpFetchOptions& options() const { return options_; }

  // A place among the window's open requests, held until the request is done with.
  class Slot {
   public:
    Slot(std::weak_ptr<FetchState> state, std::string window) : state_(std::move(state)), window_(std::move(window)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      auto state = state_.lock();
      if (!state) return;
      std::lock_guard lock(state->mutex_);
      if (--state->per_window_[window_] == 0) state->per_window_.erase(window_);
    }
    const std::string& window() const { return window_; }

   private:
    // Weak: the state holds its open requests, and they hold their slots.
    std::weak_ptr<FetchState> state_;
    std::string window_;
  };

  std::unique_ptr<Slot> take_slot(const std::string& window) {
    std::lock_guard lock(mutex_);
    auto& count = per_window_[window];
    if (count >= options_.limits.max_open_per_window) {
      if (count == 0) per_window_.erase(window);
      return nullptr;
    }
    ++count;
    return std::make_unique<Slot>(weak_from_this(), window);
  }

  std::uint32_t add(std::shared_ptr<OpenRequest> request) {
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    open_.emplace(rid, std::move(request));
    return rid;
  }
  std::shared_ptr<OpenRequest> find(std::uint32_t rid, const std::string& window);
  std::shared_ptr<OpenRequest> remove(std::uint32_t rid, const std::string& window);
  // Ends the requests whose page has closed (a reload, a closed window): nobody reads them any more,
  // and they would hold their window's places.
  void end_orphaned();

 private:
  HttpFetchOptions options_;
  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<OpenRequest>> open_;
  std::map<std::string, std::size_t> per_window_;
};

struct OpenRequest {
  OpenRequest(std::unique_ptr<FetchState::Slot> s, async::CancelToken c, async::MpscReceiver<Piece> p, std::weak_ptr<Page> pg)
      : slot(std::move(s)), cancel(std::move(c)), pieces(std::move(p)), page(std::move(pg)) {}
  std::unique_ptr<FetchState::Slot> slot;
  async::CancelToken cancel;
  async::Mutex reading;  // one reader at a time
  async::MpscReceiver<Piece> pieces;
  std::weak_ptr<Page> page;  // the page that asked: a request whose page is gone is ended
};

std::shared_ptr<OpenRequest> FetchState::find(std::uint32_t rid, const std::string& window) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end() || it->second->slot->window() != window) return nullptr;
  return it->second;
}

std::shared_ptr<OpenRequest> FetchState::remove(std::uint32_t rid, const std::string& window) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end() || it->second->slot->window() != window) return nullptr;
  auto request = std::move(it->second);
  open_.erase(it);
  return request;
}

void FetchState::end_orphaned() {
  std::vector<std::shared_ptr<OpenRequest>> orphaned;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      auto page = it->second->page.lock();
      if (page && page->is_open()) {
        ++it;
        continue;
      }
      orphaned.push_back(std::move(it->second));
      it = open_.erase(it);
    }
  }
  for (const auto& request : orphaned) request->cancel.cancel();
}

std::string failure_text(const http::Error& error) {
  if (error.kind == http::Error::Kind::cancelled) return "the request was cancelled";
  return error.to_string();
}

// Runs one hop of a request and hands its pieces to `out`. Logs method, host, status and duration.
async::Task<void> run_transfer(http::Request request, std::string host, async::MpscSender<Piece> out) {
  const auto method = std::string(http::method_name(request.method));
  const auto started = async::Clock::global().now();
  auto location = std::make_shared<std::optional<std::string>>();
  auto status = std::make_shared<long>(0);
  http::StreamHandlers handlers{
      .on_head =
          [out, location, status](const http::ResponseHead& head) {
            *status = head.status;
            if (auto target = head.header("location"); target && is_redirect(head.status)) {
              *location = std::string(*target);
              return false;  // the command follows it after checking
            }
            return out.try_send(Piece{.kind = Piece::Kind::head, .head = head}).has_value();
          },
      .on_chunk = [out](std::string_view chunk) {
        return out.try_send(Piece{.kind = Piece::Kind::chunk, .data = std::string(chunk)}).has_value();
      }};
  auto result = co_await http::send_streaming(std::move(request), std::move(handlers));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - started);
  base::log::info("http", "fetch_done",
                  {{"method", method}, {"host", host}, {"status", static_cast<std::int64_t>(*status)},
                   {"duration_ms", static_cast<std::int64_t>(elapsed.count())}});
  if (*location) {
    Piece redirect{.kind = Piece::Kind::redirect, .data = std::move(**location)};
    redirect.head.status = *status;
    (void)out.try_send(std::move(redirect));
  } else if (!result) {
    (void)out.try_send(Piece{.kind = Piece::Kind::failed, .data = failure_text(result.error())});
  } else {
    (void)out.try_send(Piece{.kind = Piece::Kind::end});
  }
}

HeaderPairs header_pairs(const std::vector<http::Header>& headers) {
  HeaderPairs out;
  out.reserve(headers.size());
  for (const auto& header : headers) out.push_back({header.name, header.value});
  return out;
}

async::Task<std::expected<FetchResponse, std::string>> fetch(std::shared_ptr<FetchState> state, AppHandle app,
                                                             std::string window, std::weak_ptr<Page> page,
                                                             FetchRequest request) {
  const auto& limits = state->options().limits;
  auto method = parse_method(request.method);
  if (!method) co_return std::unexpected(fmt::format("unsupported method `{}`", request.method));
  auto headers = checked_headers(request.headers, limits);
  if (!headers) co_return std::unexpected(headers.error());
  std::string body = request.body.value_or("");
  if (body.size() > limits.max_request_body) {
    co_return std::unexpected(fmt::format("the request body is larger than {} bytes", limits.max_request_body));
  }
  auto url = parse_fetch_url(request.url);
  if (!url) co_return std::unexpected(url.error());
  state->end_orphaned();
  auto slot = state->take_slot(window);
  if (!slot) {
    co_return std::unexpected(
        fmt::format("too many open requests: at most {} per window", limits.max_open_per_window));
  }

  async::CancelToken cancel;
  for (int redirects = 0;; ++redirects) {
    const bool https = url->scheme_id() == boost::urls::scheme::https;
    const std::string host = url_host(*url);
    if (auto refusal = refused_fetch_host(https, host)) co_return std::unexpected(*refusal);
    if (const auto& check = state->options().destination_refusal) {
      auto judging = check(app, std::string(url->buffer()));
      auto refusal = co_await std::move(judging);
      if (refusal) {
        base::log::info("http", "fetch_refused", {{"method", std::string(http::method_name(*method))}, {"host", host}});
        co_return std::unexpected(*refusal);
      }
    }
    auto resolve = [https, host] { return resolve_checked(https, host); };
    auto address = co_await async::run_blocking(std::move(resolve));
    if (!address) co_return std::unexpected(address.error());

    http::Request hop{.method = *method, .url = std::string(url->buffer())};
    hop.headers = *headers;
    hop.body = body;
    hop.limits = http::Limits{.connect_timeout = limits.connect_timeout,
                              .idle_timeout = limits.idle_timeout,
                              .total_timeout = limits.total_timeout,
                              .max_response_bytes = limits.max_response_body};
    hop.ca_file = state->options().ca_file;
    hop.pinned_address = std::move(*address);
    hop.cancel = cancel;

    auto channel = async::mpsc_unbounded<Piece>();
    auto receiver = std::move(channel.second);
    auto transfer = run_transfer(std::move(hop), host, std::move(channel.first));
    async::spawn(std::move(transfer)).detach();
    auto first = co_await receiver.recv();
    if (!first || first->kind == Piece::Kind::end) co_return std::unexpected("the request ended without an answer");
    if (first->kind == Piece::Kind::failed) co_return std::unexpected(first->data);
    if (first->kind == Piece::Kind::redirect) {
      if (redirects >= limits.max_redirects) {
        co_return std::unexpected(fmt::format("more than {} redirects", limits.max_redirects));
      }
      auto reference = boost::urls::parse_uri_reference(first->data);
      boost::urls::url next;
      if (!reference || !boost::urls::resolve(*url, *reference, next)) {
        co_return std::unexpected("the redirect's location is not a valid url");
      }
      auto checked = parse_fetch_url(next.buffer());
      if (!checked) co_return std::unexpected("redirected to a refused url: " + checked.error());
      if (https && checked->scheme_id() != boost::urls::scheme::https) {
        co_return std::unexpected("a redirect from https to http is refused");
      }
      // 303, and 301/302 after a POST, continue as a GET without a body (as browsers do).
      const long status = first->head.status;
      if (*method != http::Method::head &&
          (status == 303 || ((status == 301 || status == 302) && *method == http::Method::post))) {
        method = http::Method::get;
        body.clear();
        std::erase_if(*headers, [](const http::Header& h) { return lower(h.name) == "content-type"; });
      }
      // Credentials stay with the origin they were meant for.
      if (origin_of(*checked) != origin_of(*url)) {
        std::erase_if(*headers, [](const http::Header& h) { return lower(h.name) == "authorization"; });
      }
      url = std::move(*checked);
      continue;
    }

    FetchResponse response{.status = static_cast<std::uint16_t>(first->head.status),
                           .status_text = std::string(status_text(first->head.status)),
                           .headers = header_pairs(first->head.headers),
                           .url = std::string(url->buffer())};
    auto open = std::make_shared<OpenRequest>(std::move(slot), cancel, std::move(receiver), std::move(page));
    response.rid = state->add(std::move(open));
    co_return response;
  }
}

// Body pieces are joined up to this size per answer, so that a fast stream needs fewer round trips.
constexpr std::size_t kReadBatchBytes = 1024 * 1024;

async::Task<std::expected<BodyChunk, std::string>> read_body(std::shared_ptr<FetchState> state, std::string window,
                                                             std::uint32_t rid) {
  auto open = state->find(rid, window);
  if (!open) co_return std::unexpected(fmt::format("no open request with id {}", rid));
  auto guard = co_await open->reading.lock();
  std::string bytes;
  bool done = false;
  std::optional<std::string> failure;
  auto take = [&](std::optional<Piece> piece) {
    if (!piece || piece->kind == Piece::Kind::end) {
      done = true;
    } else if (piece->kind == Piece::Kind::failed) {
      failure = std::move(piece->data);
    } else {
      bytes += piece->data;
    }
  };
  take(co_await open->pieces.recv());
  while (!done && !failure && bytes.size() < kReadBatchBytes) {
    auto more = open->pieces.try_recv();
    if (!more) break;
    take(std::move(more));
  }
  if (done || failure) state->remove(rid, window);
  if (failure) co_return std::unexpected(*failure);
  co_return BodyChunk{.chunk = base64(bytes), .done = done};
}

}  // namespace

std::optional<std::string> refused_fetch_host(bool https, std::string_view host) {
  unsigned char raw[16];
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), raw) == 1) return refused_v4(https, raw, host);
  if (inet_pton(AF_INET6, text.c_str(), raw) == 1) return refused_v6(https, raw, host);
  if (!https && lower(host) != "localhost") {
    return fmt::format("plain http goes only to this computer, not to {}", host);
  }
  return std::nullopt;
}

std::optional<std::string> refused_fetch_address(bool https, const sockaddr* address) {
  const std::string shown = http::numeric_address(address);
  if (address->sa_family == AF_INET) {
    return refused_v4(https, reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr),
                      shown);
  }
  if (address->sa_family == AF_INET6) {
    return refused_v6(https, reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, shown);
  }
  return "not an internet address";
}

Plugin http_plugin(HttpFetchOptions options) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  auto state = std::make_shared<FetchState>(std::move(options));
  Plugin plugin;
  plugin.name = "http";
  plugin.commands.add(
      "fetch", {"request"},
      [state](const Call& call, FetchRequest request) -> Task<std::expected<FetchResponse, std::string>> {
        auto shared = state;
        auto app = call.app;
        auto window = call.window_label();
        std::weak_ptr<Page> page = call.page;
        co_return co_await fetch(std::move(shared), std::move(app), std::move(window), std::move(page), std::move(request));
      },
      "Sends an HTTP request and answers once the reply's head is in; its body is read with fetch_read_body.");
  plugin.commands.add(
      "fetch_read_body", {"rid"},
      [state](const Call& call, std::uint32_t rid) -> Task<std::expected<BodyChunk, std::string>> {
        auto shared = state;
        auto window = call.window_label();
        co_return co_await read_body(std::move(shared), std::move(window), rid);
      },
      "The next piece of a request's body (Base64), and whether it was the last.");
  plugin.commands.add(
      "fetch_cancel", {"rid"},
      [state](const Call& call, std::uint32_t rid) {
        if (auto open = state->remove(rid, call.window_label())) open->cancel.cancel();
      },
      "Ends a request and drops what is left of its body; a request already ended is no error.");
  return plugin;
}

}  // namespace host::stock
