#include "http/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace http {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The sockets of one transfer, opened and closed through libcurl's socket callbacks, so that a cancelled
// request's waiting transfer is woken at once: its sockets are shut down under it (libcurl's progress
// callback, which sees the cancellation too, comes only about once a second while the line is idle).
class TransferSockets {
 public:
  curl_socket_t open(const curl_sockaddr& address) {
    std::lock_guard lock(mutex_);
    if (aborted_) return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd != CURL_SOCKET_BAD) open_.push_back(fd);
    return fd;
  }
  int close(curl_socket_t fd) {
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    return ::close(fd);
  }
  // Shuts down every socket still open (the numbers are still theirs: a close takes the same lock).
  void abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    for (const auto fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  bool aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<curl_socket_t> open_;
  bool aborted_ = false;
};

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  return static_cast<TransferSockets*>(user)->open(*address);
}

int on_close_socket(void* user, curl_socket_t fd) { return static_cast<TransferSockets*>(user)->close(fd); }

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const Request* request = nullptr;
  std::shared_ptr<TransferSockets> sockets;  // set by the awaited forms, for their cancellation
  CURL* curl = nullptr;
  StreamHandlers* handlers = nullptr;  // null: collect the body
  ResponseHead head;
  std::string body;
  std::size_t received = 0;
  bool head_delivered = false;
  bool too_large = false;
  bool stopped = false;
  bool idle_expired = false;
  bool head_wait_expired = false;
  bool body_read = false;      // the request body source has given its last byte
  bool head_started = false;   // a status line has come in
  bool total_expired = false;
  bool cancelled = false;
  async::TimePoint started{};
  async::TimePoint last_activity{};
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::string_view body_left;  // the unsent part of request->body
  std::optional<curl_off_t> body_size;  // the declared length of the request body

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (handlers && handlers->on_head && !handlers->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head_started = true;
    // A new status line: an interim (1xx) or redirect reply's headers are dropped.
    t->head.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->head.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->received += n;
  if (t->received > t->request->limits.max_response_bytes) {
    t->too_large = true;
    return 0;
  }
  if (!t->handlers) {
    t->body.append(data, n);
    return n;
  }
  if (!t->deliver_head()) return 0;
  if (t->handlers->on_chunk && !t->handlers->on_chunk(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  if (t->request->body_source) {
    const std::size_t n = t->request->body_source(buffer, room);
    if (n == kAbortBody) return CURL_READFUNC_ABORT;
    if (n == 0) t->body_read = true;
    return n;
  }
  const std::size_t n = std::min(room, t->body_left.size());
  std::copy_n(t->body_left.data(), n, buffer);
  t->body_left.remove_prefix(n);
  if (t->body_left.empty()) t->body_read = true;
  return n;
}

// Whether the request has gone out whole and only the reply's head is awaited.
bool awaiting_head(Transfer& t, curl_off_t up) {
  if (t.head_started) return false;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0) return false;  // still connecting
  if (t.body_size) return up >= *t.body_size;
  return t.body_read;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = async::Clock::global().now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_activity = now;
  }
  // A cancelled request ends here even before it has a socket to shut down (its host still being
  // looked up).
  if ((t->request->cancel && t->request->cancel->is_cancelled()) || (t->sockets && t->sockets->aborted())) {
    t->cancelled = true;
    return 1;
  }
  const Limits& limits = t->request->limits;
  if (limits.total_timeout && now - t->started >= *limits.total_timeout) {
    t->total_expired = true;
    return 1;
  }
  if (limits.reply_head_timeout && awaiting_head(*t, up)) {
    if (now - t->last_activity >= *limits.reply_head_timeout) {
      t->head_wait_expired = true;
      return 1;
    }
    return 0;
  }
  if (now - t->last_activity >= limits.idle_timeout) {
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

Error make_error(Error::Kind kind, std::string message) { return Error{kind, std::move(message)}; }

std::expected<void, Error> check_request(const Request& request) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return std::unexpected(make_error(Error::Kind::invalid_request, "only http and https URLs"));
  }
  if (!is_safe_header_text(request.url)) {
    return std::unexpected(make_error(Error::Kind::invalid_request, "URL holds a control character"));
  }
  for (const auto& header : request.headers) {
    if (header.name.empty() || !is_safe_header_text(header.name) || header.name.find(':') != std::string::npos ||
        !is_safe_header_text(header.value)) {
      return std::unexpected(make_error(Error::Kind::invalid_request,
                                        "header name or value holds CR, LF, NUL or an empty name"));
    }
    if (iequals(header.name, "content-length") &&
        (header.value.empty() || header.value.size() > 18 ||
         !std::all_of(header.value.begin(), header.value.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
      return std::unexpected(make_error(Error::Kind::invalid_request, "content-length is not a decimal size"));
    }
  }
  return {};
}

// "host:port:address:port", the form CURLOPT_CONNECT_TO takes, for the URL's host and (default) port.
// An IPv6 address goes in brackets; so does an IPv6 literal host, as the URL writes it (CURLOPT_RESOLVE
// has no form for such a host and refuses the entry as a malformed option).
std::expected<std::string, Error> pin_entry(const std::string& url, const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  char* port = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return std::unexpected(make_error(Error::Kind::invalid_request, "cannot read the URL's host"));
  }
  std::unique_ptr<char, decltype(&curl_free)> host_guard(host, &curl_free);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::unexpected(make_error(Error::Kind::invalid_request, "cannot read the URL's port"));
  }
  std::unique_ptr<char, decltype(&curl_free)> port_guard(port, &curl_free);
  if (address.empty() || !std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
      })) {
    return std::unexpected(make_error(Error::Kind::invalid_request, "the pinned address is not a numeric address"));
  }
  const bool v6 = address.find(':') != std::string::npos;
  return std::string(host) + ":" + port + ":" + (v6 ? "[" + address + "]" : address) + ":" + port;
}

std::expected<ResponseHead, Error> perform(const Request& request, Transfer& t) {
  if (auto ok = check_request(request); !ok) return std::unexpected(ok.error());
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(make_error(Error::Kind::transport, "cannot create a transfer"));
  CURL* curl = handle.get();

  curl_slist* header_list = nullptr;
  for (const auto& h : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  if (request.body_source && std::none_of(request.headers.begin(), request.headers.end(), [](const Header& h) {
        return iequals(h.name, "content-length");
      })) {
    header_list = curl_slist_append(header_list, "Transfer-Encoding: chunked");
  }
  // No "Expect: 100-continue" pause before bodies.
  header_list = curl_slist_append(header_list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A transfer ended while its host is looked up leaves the resolver's thread to finish alone
  // rather than waiting for it (the look-up may take the resolver's whole time limit).
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(nullptr, &curl_slist_free_all);
  if (request.pinned_address) {
    auto entry = pin_entry(request.url, *request.pinned_address);
    if (!entry) return std::unexpected(entry.error());
    pinned.reset(curl_slist_append(nullptr, entry->c_str()));
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, pinned.get());
  }
  if (request.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.url.starts_with("https://") ? "https" : "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (t.sockets) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, t.sockets.get());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, t.sockets.get());
  }

  const bool has_body = request.body_source || !request.body.empty();
  t.body_read = !has_body;
  switch (request.method) {
    case Method::get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
    case Method::head: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); break;
    case Method::post: curl_easy_setopt(curl, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
  }
  if (has_body || request.method == Method::post) {
    if (request.method != Method::post) curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    // A streamed body of declared length goes out with that length, not chunked.
    std::optional<curl_off_t> size;
    if (!request.body_source) {
      size = static_cast<curl_off_t>(request.body.size());
    } else {
      for (const auto& h : request.headers) {
        if (iequals(h.name, "content-length")) size = static_cast<curl_off_t>(std::stoll(h.value));
      }
    }
    t.body_size = size;
    if (size) {
      if (request.method == Method::post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, *size);
      } else {
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, *size);
      }
    }
  }
  t.curl = curl;
  t.body_left = request.body;
  t.started = t.last_activity = async::Clock::global().now();

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    if (!t.deliver_head()) return std::unexpected(make_error(Error::Kind::stopped, "stopped by the consumer"));
    return t.head;
  }
  if (t.too_large) {
    return std::unexpected(make_error(Error::Kind::too_large,
        "reply body exceeds " + std::to_string(request.limits.max_response_bytes) + " bytes"));
  }
  if (t.cancelled || (t.sockets && t.sockets->aborted()))
    return std::unexpected(make_error(Error::Kind::cancelled, "cancelled by the caller"));
  if (t.stopped) return std::unexpected(make_error(Error::Kind::stopped, "stopped by the consumer"));
  if (t.idle_expired) return std::unexpected(make_error(Error::Kind::timeout, "no data within the idle limit"));
  if (t.head_wait_expired) return std::unexpected(make_error(Error::Kind::timeout, "no reply within the reply limit"));
  if (t.total_expired) return std::unexpected(make_error(Error::Kind::timeout, "the whole exchange took too long"));
  std::string message = curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return std::unexpected(make_error(Error::Kind::timeout, message));
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return std::unexpected(make_error(Error::Kind::connect, message));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return std::unexpected(make_error(Error::Kind::tls, message));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return std::unexpected(make_error(Error::Kind::invalid_request, message));
    default: return std::unexpected(make_error(Error::Kind::transport, message));
  }
}

// The whole reply of one transfer.
std::expected<Response, Error> whole_reply(const Request& request, std::shared_ptr<TransferSockets> sockets) {
  Transfer t;
  t.request = &request;
  t.sockets = std::move(sockets);
  auto head = perform(request, t);
  if (!head) return std::unexpected(head.error());
  Response response;
  static_cast<ResponseHead&>(response) = std::move(*head);
  response.body = std::move(t.body);
  return response;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::delete_: return "DELETE";
    case Method::head: return "HEAD";
  }
  return "GET";
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

bool is_safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string Error::to_string() const {
  switch (kind) {
    case Kind::invalid_request: return "invalid http request: " + message;
    case Kind::connect: return "http connect failed: " + message;
    case Kind::tls: return "http tls failure: " + message;
    case Kind::timeout: return "http request timed out: " + message;
    case Kind::too_large: return "http reply too large: " + message;
    case Kind::transport: return "http transport error: " + message;
    case Kind::stopped: return "http transfer stopped: " + message;
    case Kind::cancelled: return "http request cancelled: " + message;
  }
  return message;
}

std::expected<Response, Error> send_blocking(Request request) { return whole_reply(request, nullptr); }

namespace {

// Awaits `transfer` run on the blocking pool, as async::run_blocking does, but a cancellation of the
// awaiting task (dropped, lost in a select, the runtime shutting down) shuts the transfer's sockets down,
// so that the transfer ends at once and the task unwinds; run_blocking's await ignores cancellation. The
// await itself still lasts until the transfer has returned (it uses the caller's frame).
template <class F>
async::Task<std::invoke_result_t<F&>> run_transfer(F transfer, std::shared_ptr<TransferSockets> sockets) {
  auto& runtime = async::detail::current_runtime();
  std::optional<std::invoke_result_t<F&>> value;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([sockets](boost::asio::cancellation_type) { sockets->abort(); });
        runtime.post_blocking([&, slot, handler = std::move(handler)]() mutable {
          try {
            value.emplace(transfer());
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(handler);
          // The slot is cleared on the task's own executor, where it is emitted.
          boost::asio::post(executor, [slot, handler = std::move(handler)]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)();
          });
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*value);
}

// While the transfer runs, a task of the caller's runtime that shuts its sockets down once the request's
// cancel token is cancelled; dropped (and so cancelled) when the transfer ends.
std::optional<async::JoinHandle<void>> abort_on_cancel(const Request& request,
                                                       const std::shared_ptr<TransferSockets>& sockets) {
  if (!request.cancel) return std::nullopt;
  auto abort = [](async::CancelToken cancel, std::shared_ptr<TransferSockets> sockets) -> async::Task<void> {
    co_await cancel.cancelled();
    sockets->abort();
  };
  return async::spawn(abort(*request.cancel, sockets));
}

}  // namespace

async::Task<std::expected<Response, Error>> send(Request request) {
  auto sockets = std::make_shared<TransferSockets>();
  const auto aborting = abort_on_cancel(request, sockets);
  // Named before the await (see the contributor notes on g++ 12 and coroutines).
  auto transfer = [request = std::move(request), sockets] { return whole_reply(request, sockets); };
  co_return co_await run_transfer(std::move(transfer), sockets);
}

async::Task<std::expected<ResponseHead, Error>> send_streaming(Request request, StreamHandlers handlers) {
  auto sockets = std::make_shared<TransferSockets>();
  const auto aborting = abort_on_cancel(request, sockets);
  auto transfer = [request = std::move(request), handlers = std::move(handlers),
                   sockets]() mutable -> std::expected<ResponseHead, Error> {
    Transfer t;
    t.request = &request;
    t.handlers = &handlers;
    t.sockets = sockets;
    return perform(request, t);
  };
  co_return co_await run_transfer(std::move(transfer), sockets);
}

}  // namespace http
