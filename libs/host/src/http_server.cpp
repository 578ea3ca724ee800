#include "http_server.hpp"

#include "asset_file_answer.hpp"
#include "asset_routes.hpp"
#include "bridge_io.hpp"
#include "close_on_exec.hpp"
#include "messages.hpp"

#include <async/clock.hpp>
#include <async/pooled_handoff.hpp>
#include <base/log.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxBridgeMessage = 4 * 1024 * 1024;
// Bytes waiting behind the message being written; a page that reads none of them loses its socket.
constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;
// Connections still in HTTP (not upgraded); more are closed at once.
constexpr int kMaxHttpConnections = 64;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// After a failed accept (out of descriptors, for one) the loop waits, doubling up to the maximum.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class BridgeSession;

}  // namespace

struct HttpServer::State {
  net::io_context::executor_type executor = detail::bridge_io().get_executor();
  std::shared_ptr<const AssetSource> assets;
  std::shared_ptr<const AssetScope> asset_scope;
  std::shared_ptr<const Uploads> uploads;
  std::uint16_t port = 0;
  std::atomic<int> http_connections{0};
  std::optional<tcp::acceptor> acceptor;

  // Hooks run under a shared lock; stop() takes it exclusively, so none runs after stop() returns.
  std::shared_mutex hooks_mutex;
  bool stopped = false;
  ServerHooks hooks;

  std::mutex sessions_mutex;
  std::vector<std::weak_ptr<BridgeSession>> sessions;

  State(std::shared_ptr<const AssetSource> a, std::shared_ptr<const AssetScope> scope,
        std::shared_ptr<const Uploads> u, ServerHooks h)
      : assets(std::move(a)), asset_scope(std::move(scope)), uploads(std::move(u)), hooks(std::move(h)) {}

  // The window a token belongs to, if any.
  std::optional<std::string> window_of(std::string_view token) {
    std::optional<std::string> window;
    with_hooks([&](ServerHooks& h) {
      if (auto joined = h.join(token, std::nullopt)) window = std::move(*joined);
    });
    return window;
  }

  template <class F>
  void with_hooks(F&& f) {
    std::shared_lock lock(hooks_mutex);
    if (!stopped) f(hooks);
  }

  bool host_ok(std::string_view host) const {
    const auto port_text = std::to_string(port);
    return host == "127.0.0.1:" + port_text || host == "localhost:" + port_text;
  }
  bool origin_ok(std::string_view origin) const {
    const auto port_text = std::to_string(port);
    return origin == "http://127.0.0.1:" + port_text || origin == "http://localhost:" + port_text;
  }
  std::string bridge_sources() const {
    const auto port_text = std::to_string(port);
    return "ws://127.0.0.1:" + port_text + " ws://localhost:" + port_text;
  }
};

namespace {

Response plain(const Request& request, http::status status, std::string body) {
  Response response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response asset_response(const HttpServer::State& state, const Request& request) {
  if (!state.host_ok(request[http::field::host])) return plain(request, http::status::forbidden, "forbidden");
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = plain(request, http::status::method_not_allowed, "method not allowed");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  auto url = boost::urls::parse_origin_form(request.target());
  if (!url) return plain(request, http::status::bad_request, "bad request");
  auto asset = find_page_asset(state.assets.get(), url->path());
  if (!asset) return plain(request, http::status::not_found, "not found");

  Response response{http::status::ok, request.version()};
  response.set(http::field::content_type, asset->mime);
  for (const auto& [name, value] : asset_headers(*asset, state.bridge_sources())) response.set(name, value);
  response.keep_alive(request.keep_alive());
  if (request.method() == http::verb::get)
    response.body().assign(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  response.prepare_payload();
  if (request.method() == http::verb::head) response.content_length(asset->bytes.size());
  return response;
}

constexpr std::string_view kAssetFilePrefix = "/asset/";

bool is_asset_file_request(const Request& request) {
  auto url = boost::urls::parse_origin_form(request.target());
  return url && url->encoded_path().starts_with(kAssetFilePrefix);
}

// GET /asset/<percent-encoded absolute path>?token=<a window's token>: a file of the asset scope.
// 403 without the token of a window, 404 for a file not in the scope.
net::awaitable<bool> serve_asset_file(HttpServer::State& state, beast::tcp_stream& stream, const Request& request) {
  auto refuse = [&](http::status status) -> net::awaitable<bool> {
    auto response = plain(request, status, std::string(http::obsolete_reason(status)));
    const bool keep_alive = response.keep_alive();
    auto [error, written] = co_await http::async_write(stream, response, kAwait);
    co_return !error && keep_alive;
  };
  if (!state.host_ok(request[http::field::host])) co_return co_await refuse(http::status::forbidden);
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    co_return co_await refuse(http::status::method_not_allowed);
  auto url = boost::urls::parse_origin_form(request.target());
  auto params = url->params();
  auto token = params.find("token");
  bool window_token = false;
  if (token != params.end() && (*token).has_value)
    state.with_hooks([&](ServerHooks& hooks) { window_token = hooks.join((*token).value, std::nullopt).has_value(); });
  if (!window_token) co_return co_await refuse(http::status::forbidden);

  const std::string path = url->path();
  std::optional<std::string_view> range;
  if (auto field = request.find(http::field::range); field != request.end()) range = field->value();
  auto answer = answer_asset_file(state.asset_scope.get(), std::string_view(path).substr(kAssetFilePrefix.size() - 1), range);
  if (answer.status == 404) co_return co_await refuse(http::status::not_found);

  auto set_common = [&](auto& response) {
    response.set(http::field::content_type, answer.mime);
    response.set(http::field::accept_ranges, "bytes");
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
  };
  if (answer.status == 416) {
    Response response{http::status::range_not_satisfiable, request.version()};
    set_common(response);
    response.set(http::field::content_range, "bytes */" + std::to_string(answer.size));
    response.prepare_payload();
    auto [error, written] = co_await http::async_write(stream, response, kAwait);
    co_return !error && response.keep_alive();
  }
  if (answer.status == 206) {
    Response response{http::status::partial_content, request.version()};
    set_common(response);
    response.set(http::field::content_range, "bytes " + std::to_string(answer.range.first) + "-" +
                                                 std::to_string(answer.range.last) + "/" + std::to_string(answer.size));
    if (request.method() == http::verb::get) response.body() = std::move(answer.body);
    response.prepare_payload();
    if (request.method() == http::verb::head) response.content_length(answer.range.last - answer.range.first + 1);
    auto [error, written] = co_await http::async_write(stream, response, kAwait);
    co_return !error && response.keep_alive();
  }
  http::response<http::file_body> response{http::status::ok, request.version()};
  set_common(response);
  beast::file_posix file;
  file.native_handle(answer.fd);
  beast::error_code ignored;
  if (request.method() == http::verb::get) {
    response.body().reset(std::move(file), ignored);
    response.prepare_payload();
  } else {
    response.content_length(answer.size);
  }
  auto [error, written] = co_await http::async_write(stream, response, kAwait);
  co_return !error && response.keep_alive();
}

constexpr std::string_view kUploadPrefix = "/upload/";
// The body is taken in pieces of this size; a refused request's body is read and dropped up to the
// second size, so that the browser reads the answer before the connection closes.
constexpr std::size_t kUploadPiece = 256 * 1024;
constexpr std::uint64_t kRefusedBodyDrained = 16 * 1024 * 1024;

bool is_upload_request(const http::request<http::empty_body>& request) {
  auto url = boost::urls::parse_origin_form(request.target());
  return url && url->encoded_path().starts_with(kUploadPrefix);
}

template <class Body>
http::response<http::string_body> upload_answer(const http::request<Body>& request, http::status status,
                                                std::string body, bool json) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, json ? "application/json" : "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// Checks an upload's head and opens its sink, or gives the refusal.
std::expected<std::unique_ptr<UploadSink>, UploadRefusal> open_upload(HttpServer::State& state,
                                                                     const http::request_parser<http::empty_body>& head) {
  const auto& request = head.get();
  auto refused = [](unsigned status, std::string message) { return std::unexpected(UploadRefusal{status, std::move(message)}); };
  if (!state.host_ok(request[http::field::host])) return refused(403, "forbidden");
  if (request.method() != http::verb::post) return refused(405, "method not allowed");
  if (!state.origin_ok(request[http::field::origin])) return refused(403, "forbidden");
  auto url = boost::urls::parse_origin_form(request.target());
  UploadRequest upload;
  std::optional<std::string> window;
  for (const auto& param : url->params()) {
    if (param.key == "token") window = param.has_value ? state.window_of(param.value) : std::nullopt;
    else upload.params.insert_or_assign(param.key, param.value);
  }
  if (!window) return refused(403, "forbidden");
  upload.window = std::move(*window);
  const std::string name = url->path().substr(kUploadPrefix.size());
  auto kind = state.uploads ? state.uploads->find(name) : nullptr;
  if (!kind) return refused(404, "not found");
  if (std::ranges::find(kind->windows, upload.window) == kind->windows.end()) return refused(403, "forbidden");
  const auto length = head.content_length();
  if (!length) return refused(411, "The file's length was not sent.");
  if (*length > kind->max_bytes)
    return refused(413, "This file is " + upload_size_text(*length) + "; files up to " + upload_size_text(kind->max_bytes) +
                            " can be sent to Brevanto from the browser.");
  upload.size = *length;
  return kind->open(upload);
}

// POST /upload/<kind>: the body streamed into the kind's sink. Answers whether the connection stays.
net::awaitable<bool> serve_upload(HttpServer::State& state, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head) {
  const auto request = head.get();  // the head only: kept for the answer
  std::optional<UploadRefusal> refusal;
  bool body_unread = true;
  auto sink = open_upload(state, head);
  if (!sink) {
    refusal = std::move(sink.error());
  } else {
    http::request_parser<http::buffer_body> body(std::move(head));
    body.body_limit(boost::none);  // the length was checked against the kind's limit
    std::vector<char> piece(kUploadPiece);
    while (!body.is_done() && !refusal) {
      body.get().body().data = piece.data();
      body.get().body().size = piece.size();
      stream.expires_after(kRequestTimeout);
      auto [error, size] = co_await http::async_read(stream, buffer, body, kAwait);
      if (error && error != http::error::need_buffer) co_return false;  // the sink goes, and what it wrote
      const std::size_t got = piece.size() - body.get().body().size;
      if (got == 0) continue;
      if (auto written = (*sink)->write(std::string_view(piece.data(), got)); !written) refusal = std::move(written.error());
    }
    body_unread = !body.is_done();
    if (!refusal) {
      auto answer = (*sink)->finish();
      if (answer) {
        auto response = upload_answer(request, http::status::ok, std::move(*answer), true);
        auto [error, written] = co_await http::async_write(stream, response, kAwait);
        co_return !error && response.keep_alive();
      }
      refusal = std::move(answer.error());
    }
    (*sink).reset();  // what an unfinished sink wrote goes before the answer
  }

  auto response = upload_answer(request, static_cast<http::status>(refusal->status), std::move(refusal->message), false);
  response.keep_alive(false);
  auto [error, written] = co_await http::async_write(stream, response, kAwait);
  if (!error && body_unread) {
    // The browser is still sending: read on a while, or it may see the connection reset instead.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::vector<char> dropped(kUploadPiece);
    std::uint64_t drained = buffer.size();
    buffer.consume(buffer.size());
    while (drained < kRefusedBodyDrained) {
      stream.expires_after(std::chrono::seconds(5));
      auto [read_error, got] = co_await stream.async_read_some(net::buffer(dropped), kAwait);
      if (read_error) break;
      drained += got;
    }
  }
  co_return false;
}

// One page of the headless transport: a WebSocket joined to a window label.
class BridgeSession : public Page, public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(std::string label, beast::tcp_stream stream, std::shared_ptr<HttpServer::State> state)
      : Page(std::move(label)), ws_(std::move(stream)), state_(std::move(state)) {
    const auto executor = ws_.get_executor();  // a copy: target() points into it
    if (const auto* io = executor.target<net::io_context::executor_type>()) io_ = *io;
  }

  net::awaitable<void> run(Request request) {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxBridgeMessage);
    ws_.auto_fragment(false);  // each message goes out as one frame
    ws_.text(true);
    // A page that sends its close frame has gone at once, not after the close handshake and the
    // socket's end (a browser may take a while to drop the connection).
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) report_closed(open_ ? "closed by the page" : "closed by the app");
    });
    auto [accept_error] = co_await ws_.async_accept(request, kAwait);
    if (accept_error) co_return;
    open_ = true;
    state_->with_hooks([&](ServerHooks& hooks) { hooks.opened(self, {}); });

    beast::flat_buffer buffer;
    for (;;) {
      auto [read_error, size] = co_await ws_.async_read(buffer, kAwait);
      if (read_error) break;
      if (ws_.got_text()) {
        const auto text = beast::buffers_to_string(buffer.data());
        try {
          state_->with_hooks([&](ServerHooks& hooks) { hooks.message(self, text); });
          detail::expect_follow_up();
        } catch (const std::exception& error) {  // a message never ends the page's connection
          base::log::error("host", "bridge_message_failed", {{"window", label()}, {"message", error.what()}});
        }
      }
      buffer.consume(buffer.size());
    }
    report_closed("connection ended");
  }

  // The message joins the queue at once, under the lock, so messages reach the page in the order they
  // were sent from any thread. With no write under way the writing starts here when the caller is on
  // the I/O thread (an inline command's answer), otherwise by one hop to it.
  void send(std::string text) override {
    {
      std::lock_guard lock(send_mutex_);
      if (!open_) return;
      if (writing_) {
        if (queued_bytes_ + text.size() > kMaxQueuedBytes) {
          base::log::warn("host", "bridge_page_not_reading", {{"window", label()}, {"queued_bytes", queued_bytes_}});
          open_ = false;
          net::post(ws_.get_executor(), [self = shared_from_this()] { self->drop_connection(); });
          return;
        }
        queued_bytes_ += text.size();
        queue_.push_back(std::move(text));
        return;
      }
      writing_ = true;
      queue_.push_back(std::move(text));
    }
    auto write = [self = shared_from_this()] { self->write_front(); };
    if (io_ && !io_->running_in_this_thread()) {
      async::post_to_io_thread(*io_, std::move(write));  // from a runtime thread, at the page's pace: pooled
    } else {
      net::dispatch(ws_.get_executor(), std::move(write));
    }
  }

  bool is_open() const override { return open_; }

  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->open_) return;
      self->open_ = false;
      self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
    });
  }

 private:
  // On the I/O thread, while `writing_`: writes the queue's front as one frame, then the rest in order.
  void write_front() {
    const std::string* front = nullptr;
    {
      std::lock_guard lock(send_mutex_);
      if (queue_.empty()) {
        writing_ = false;
        return;
      }
      front = &queue_.front();  // stays in place while others are queued behind it
    }
    auto written_handler = [self = shared_from_this()](beast::error_code error, std::size_t) {
      std::string written;
      bool more = false;
      {
        std::lock_guard lock(self->send_mutex_);
        if (error) {
          self->queue_.clear();
          self->queued_bytes_ = 0;
          self->writing_ = false;
          return;
        }
        written = std::move(self->queue_.front());
        self->queue_.pop_front();
        more = !self->queue_.empty();
        if (more) {
          self->queued_bytes_ -= self->queue_.front().size();
        } else {
          self->writing_ = false;
        }
      }
      messages::give_back_text(std::move(written));  // the next message's storage
      if (more) self->write_front();
    };
    // The write's state in pooled memory (Asio's per-thread cache missed it on every message), completed
    // through the I/O thread's own executor, which runs it in place: through the stream's type-erased one
    // it took a function object from the heap for every message.
    if (io_) {
      ws_.async_write(net::buffer(*front),
                      net::bind_executor(*io_, net::bind_allocator(async::PoolAllocator(), std::move(written_handler))));
    } else {
      ws_.async_write(net::buffer(*front), std::move(written_handler));
    }
  }

  // On the I/O thread: the page counts as gone from now on (once, whichever of its close frame and the
  // connection's end comes first).
  void report_closed(const char* how) {
    open_ = false;
    if (closed_reported_) return;
    closed_reported_ = true;
    base::log::info("host", "bridge_page_closed", {{"window", label()}, {"how", how}});
    state_->with_hooks([&](ServerHooks& hooks) { hooks.closed(*this); });
  }

  // Ends the connection at once, pending writes included; the read loop then reports the close.
  void drop_connection() {
    {
      std::lock_guard lock(send_mutex_);
      open_ = false;
      // A write under way keeps its buffer until its handler runs.
      queue_.erase(writing_ && !queue_.empty() ? queue_.begin() + 1 : queue_.begin(), queue_.end());
      queued_bytes_ = 0;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::optional<net::io_context::executor_type> io_;  // the I/O thread's own executor, under the stream's
  std::mutex send_mutex_;
  std::deque<std::string> queue_;  // its front is being written while `writing_`
  std::size_t queued_bytes_ = 0;   // of queue_ behind its front
  bool writing_ = false;
  std::atomic<bool> open_{false};
  bool closed_reported_ = false;  // on the I/O thread
  std::shared_ptr<HttpServer::State> state_;
};

// Checks an upgrade request; on success answers nothing and gives the window label.
std::expected<std::string, http::status> check_upgrade(HttpServer::State& state, const Request& request) {
  if (!state.host_ok(request[http::field::host])) return std::unexpected(http::status::forbidden);
  auto url = boost::urls::parse_origin_form(request.target());
  if (!url || url->path() != "/bridge") return std::unexpected(http::status::not_found);
  auto params = url->params();
  auto token = params.find("token");
  if (token == params.end() || !(*token).has_value) return std::unexpected(http::status::forbidden);
  if (!state.origin_ok(request[http::field::origin])) return std::unexpected(http::status::forbidden);
  std::optional<std::string> label;
  if (auto given = params.find("label"); given != params.end()) label = (*given).value;
  std::expected<std::string, JoinRefusal> joined = std::unexpected(JoinRefusal::forbidden);
  state.with_hooks([&](ServerHooks& hooks) { joined = hooks.join((*token).value, label); });
  if (!joined)
    return std::unexpected(joined.error() == JoinRefusal::not_found ? http::status::not_found : http::status::forbidden);
  return std::move(*joined);
}

// Counts a connection among those still in HTTP until it upgrades or ends.
class HttpConnectionSlot {
 public:
  explicit HttpConnectionSlot(HttpServer::State& state) : state_(&state) {}
  HttpConnectionSlot(const HttpConnectionSlot&) = delete;
  HttpConnectionSlot& operator=(const HttpConnectionSlot&) = delete;
  ~HttpConnectionSlot() { release(); }
  void release() {
    if (state_) state_->http_connections.fetch_sub(1);
    state_ = nullptr;
  }

 private:
  HttpServer::State* state_;
};

net::awaitable<void> serve_connection(std::shared_ptr<HttpServer::State> state, tcp::socket socket) {
  HttpConnectionSlot slot(*state);  // taken by the accept loop
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // bridge messages are small and latency-bound
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // The head first, without a body limit: an upload's length is checked against its kind's limit,
    // any other request's here (the parser checks a Content-Length only as the head ends).
    http::request_parser<http::empty_body> head;
    head.body_limit(boost::none);
    stream.expires_after(kRequestTimeout);
    auto [head_error, head_size] = co_await http::async_read_header(stream, buffer, head, kAwait);
    if (head_error) co_return;
    if (is_upload_request(head.get())) {
      const bool keep = co_await serve_upload(*state, stream, buffer, head);
      if (!keep) break;
      continue;
    }
    if (auto length = head.content_length(); length && *length > kMaxRequestBody) co_return;
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(kMaxRequestBody);  // a chunked body's pieces count against it as they come
    auto [read_error, size] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (read_error) co_return;
    auto request = parser.release();

    if (websocket::is_upgrade(request)) {
      auto label = check_upgrade(*state, request);
      if (!label) {
        auto refusal = plain(request, label.error(), std::string(http::obsolete_reason(label.error())));
        refusal.keep_alive(false);
        co_await http::async_write(stream, refusal, kAwait);
        co_return;
      }
      slot.release();
      auto session = std::make_shared<BridgeSession>(std::move(*label), std::move(stream), state);
      {
        std::lock_guard lock(state->sessions_mutex);
        std::erase_if(state->sessions, [](const auto& s) { return s.expired(); });
        state->sessions.push_back(session);
      }
      co_await session->run(std::move(request));
      co_return;
    }

    if (is_asset_file_request(request)) {
      if (!co_await serve_asset_file(*state, stream, request)) break;
      continue;
    }
    auto response = asset_response(*state, request);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, kAwait);
    if (write_error || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

net::awaitable<void> accept_loop(std::shared_ptr<HttpServer::State> state) {
  async::Duration backoff = kAcceptBackoffFirst;
  for (;;) {
    auto [error, socket] = co_await state->acceptor->async_accept(kAwait);
    if (error) {
      if (error == net::error::operation_aborted || !state->acceptor->is_open()) co_return;
      base::log::warn("host", "bridge_accept_failed", {{"error", error.message()}});
      co_await async::sleep(backoff);
      backoff = std::min<async::Duration>(backoff * 2, kAcceptBackoffMax);
      continue;
    }
    backoff = kAcceptBackoffFirst;
    detail::set_close_on_exec(socket.native_handle());
    if (state->http_connections.fetch_add(1) >= kMaxHttpConnections) {
      state->http_connections.fetch_sub(1);
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, serve_connection(state, tcp::socket(std::move(socket))), net::detached);
  }
}

}  // namespace

HttpServer::HttpServer(std::shared_ptr<const AssetSource> assets, std::shared_ptr<const AssetScope> asset_scope,
                       std::shared_ptr<const Uploads> uploads, ServerHooks hooks)
    : state_(std::make_shared<State>(std::move(assets), std::move(asset_scope), std::move(uploads), std::move(hooks))) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::uint16_t, Error> HttpServer::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  auto& acceptor = state_->acceptor.emplace(state_->executor);
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) detail::set_close_on_exec(acceptor.native_handle());
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return std::unexpected(Error("failed to listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message()));
  state_->port = acceptor.local_endpoint().port();
  net::co_spawn(state_->executor, accept_loop(state_), net::detached);
  return state_->port;
}

void HttpServer::close_pages(std::string_view label) {
  std::lock_guard lock(state_->sessions_mutex);
  for (const auto& weak : state_->sessions)
    if (auto session = weak.lock(); session && session->label() == label) session->close();
}

void HttpServer::stop() {
  {
    std::unique_lock lock(state_->hooks_mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  if (state_->acceptor) {
    net::post(state_->executor, [state = state_] {
      beast::error_code ignored;
      state->acceptor->close(ignored);
    });
  }
  std::lock_guard lock(state_->sessions_mutex);
  for (const auto& weak : state_->sessions)
    if (auto session = weak.lock()) session->close();
}

}  // namespace host
