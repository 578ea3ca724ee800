#include "beast_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <mutex>
#include <optional>
#include <variant>

#include "async/continuation.hpp"
#include "async/pooled_handoff.hpp"
#include "base/utf8.hpp"

namespace ws_client::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// For the open connection's reads and writes, which the connection's coroutine starts and then only
// waits for: a write the socket takes at once completes on the same thread, without waking another.
constexpr auto as_continued_result = async::as_continuation(as_result);
constexpr std::size_t refusal_body_limit = 64 * 1024;

asio::ssl::context& tls_context() {
  static asio::ssl::context context = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return context;
}

bool is_ip_literal(std::string_view host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

std::string library_text(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ": " + ec.message() + " (" + std::to_string(ec.value()) + ")";
}

bool is_io_category(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category() ||
         ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category() ||
         ec.category() == asio::error::get_misc_category();
}

bool is_cut(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated || ec == beast::http::error::partial_message;
}

// A failure of an open connection (read or write).
TransportError io_failure(const boost::system::error_code& ec) {
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category() || ec == beast::http::error::end_of_stream) {
    return {TransportError::Kind::protocol, library_text(ec)};
  }
  if (is_io_category(ec) || is_cut(ec)) return {TransportError::Kind::io, library_text(ec)};
  return {TransportError::Kind::other, library_text(ec)};
}

struct Target {
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path_and_query;
  bool tls = false;
};

std::expected<Target, std::string> target_of(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed) return std::unexpected("invalid URI syntax");
  Target t;
  t.tls = parsed->scheme() == "wss" || parsed->scheme() == "https";
  t.host = std::string(parsed->host_address());
  if (t.host.empty()) return std::unexpected("URI has no host");
  t.port = parsed->has_port() ? std::string(parsed->port()) : std::string(t.tls ? "443" : "80");
  t.host_header = std::string(parsed->encoded_host_and_port());
  t.path_and_query = std::string(parsed->encoded_path());
  if (t.path_and_query.empty()) t.path_and_query = "/";
  if (parsed->has_query()) t.path_and_query += "?" + std::string(parsed->encoded_query());
  return t;
}

class BeastConnection final : public Connection, public std::enable_shared_from_this<BeastConnection> {
 public:
  BeastConnection(async::Executor executor, Target target, std::size_t read_message_limit)
      : strand_(async::make_strand(executor)),
        pooled_strand_(async::pooled_strand(strand_)),
        resolver_(strand_),
        target_(std::move(target)) {
    if (target_.tls) {
      ws_ = std::make_unique<TlsWs>(strand_, tls_context());
    } else {
      ws_ = std::make_unique<PlainWs>(strand_);
    }
    // A larger message (continuation frames included) fails the read (websocket::error::message_too_big).
    std::visit([read_message_limit](auto& ws) { ws->read_message_max(read_message_limit); }, ws_);
  }

  // Runs `op(connection)` on the connection's strand. Cancelling the wait drops the connection, which
  // ends the op at once. (Asio's own forwarding of the cancellation into a coroutine spawned on another
  // strand keeps a raw pointer to a signal that can be gone when the forwarded call runs.)
  template <class R, class Op>
  async::Task<R> on_strand(Op op) {
    auto self = shared_from_this();
    auto initiate = [self, op = std::move(op)](auto handler) mutable {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) {
        slot.assign([weak = std::weak_ptr<BeastConnection>(self)](asio::cancellation_type) {
          if (auto connection = weak.lock()) connection->abort();
        });
      }
      auto run = [self, op = std::move(op)]() mutable -> async::Task<R> { co_return co_await op(*self); };
      // The caller resumes on its own executor, not on the connection's strand. Both hand-offs (to the
      // strand, and back as the op ends there) are dispatches in pooled memory.
      auto caller = asio::get_associated_executor(handler, self->strand_);
      auto finish = [caller, handler = std::move(handler)](std::exception_ptr error, R result) mutable {
        async::dispatch_pooled(caller, [handler = std::move(handler), error = std::move(error),
                                           result = std::move(result)]() mutable {
          std::move(handler)(std::move(error), std::move(result));
        });
      };
      auto start = [self, run = std::move(run), finish = std::move(finish)]() mutable {
        asio::co_spawn(self->strand_, std::move(run), std::move(finish));
      };
      async::dispatch_pooled(self->strand_, std::move(start));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        std::move(initiate), asio::use_awaitable);
  }

  async::Task<std::expected<UpgradeResponse, TransportError>> connect(HeaderList headers) override {
    auto op = [headers = std::move(headers)](BeastConnection& c) { return c.connect_here(c.target_, headers); };
    return on_strand<std::expected<UpgradeResponse, TransportError>>(std::move(op));
  }

  async::Task<std::expected<void, TransportError>> send(Message message) override {
    auto op = [message = std::move(message)](BeastConnection& c) mutable { return c.send_here(std::move(message)); };
    return on_strand<std::expected<void, TransportError>>(std::move(op));
  }

  async::Task<std::expected<void, TransportError>> close() override {
    auto op = [](BeastConnection& c) { return c.close_here(); };
    return on_strand<std::expected<void, TransportError>>(std::move(op));
  }

  async::Task<ReadEvent> next() override {
    auto op = [](BeastConnection& c) { return c.read_here(); };
    return on_strand<ReadEvent>(std::move(op));
  }

  void abort() override {
    asio::post(strand_, [self = shared_from_this()] { self->drop(); });
  }

 private:
  template <class F>
  auto visit(F&& f) {
    return std::visit([&](auto& ws) { return f(*ws); }, ws_);
  }

  // `start(token)` with the token of the open connection's reads and writes: the connection's coroutine
  // starts them and only waits. On a task's strand, the operation's state and its completion's way back to
  // the strand (from whichever runtime thread finished it) take pooled memory.
  template <class Start>
  auto continued(Start&& start) {
    if (pooled_strand_) return start(async::as_continuation(async::bind_pooled(*pooled_strand_, as_result)));
    return start(as_continued_result);
  }

  tcp::socket& tcp_layer() {
    return std::visit([](auto& ws) -> tcp::socket& { return beast::get_lowest_layer(*ws); }, ws_);
  }

  void drop() {
    dropped_ = true;
    resolver_.cancel();
    boost::system::error_code ignored;
    tcp_layer().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer().close(ignored);
  }

  async::Task<std::expected<UpgradeResponse, TransportError>> connect_here(const Target& target,
                                                                           const HeaderList& headers) {
    auto [rec, endpoints] = co_await resolver_.async_resolve(target.host, target.port, as_result);
    if (rec) co_return std::unexpected(TransportError{TransportError::Kind::io, library_text(rec)});
    auto [cec, endpoint] = co_await asio::async_connect(tcp_layer(), endpoints, as_result);
    if (cec) co_return std::unexpected(TransportError{TransportError::Kind::io, library_text(cec)});
    if (dropped_) co_return std::unexpected(TransportError{TransportError::Kind::io, "connection dropped"});
    if (auto* tls = std::get_if<std::unique_ptr<TlsWs>>(&ws_)) {
      auto& ssl = (*tls)->next_layer();
      if (!is_ip_literal(target.host)) SSL_set_tlsext_host_name(ssl.native_handle(), target.host.c_str());
      ssl.set_verify_callback(asio::ssl::host_name_verification(target.host));
      auto [hec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, as_result);
      if (hec) {
        if (is_cut(hec)) co_return std::unexpected(TransportError{TransportError::Kind::handshake_incomplete, library_text(hec)});
        co_return std::unexpected(TransportError{TransportError::Kind::other, "TLS: " + library_text(hec)});
      }
    }
    visit([&](auto& ws) {
      ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        bool has_agent = false;
        for (const auto& [name, value] : headers) {
          if (beast::iequals(name, "user-agent")) {
            if (!has_agent) req.erase(beast::http::field::user_agent);
            has_agent = true;
          }
          req.insert(name, value);
        }
        if (!has_agent) req.set(beast::http::field::user_agent, default_user_agent);
      }));
      return 0;
    });
    websocket::response_type response;
    auto [wec] = co_await visit([&](auto& ws) {
      return ws.async_handshake(response, target.host_header, target.path_and_query, as_result);
    });
    UpgradeResponse upgrade{static_cast<std::uint16_t>(response.result_int()), {}};
    for (const auto& field : response) {
      upgrade.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!wec) co_return upgrade;
    if (wec == websocket::error::upgrade_declined) {
      std::string body = response.body();
      bool truncated = body.size() > refusal_body_limit;
      if (truncated) body.resize(refusal_body_limit);
      body = base::to_valid_utf8(body);
      if (truncated) body += "\n[response body truncated]";
      co_return std::unexpected(TransportError::http(upgrade.status, std::move(body), std::move(upgrade.headers)));
    }
    if (is_cut(wec)) co_return std::unexpected(TransportError{TransportError::Kind::handshake_incomplete, library_text(wec)});
    if (is_io_category(wec)) co_return std::unexpected(TransportError{TransportError::Kind::io, library_text(wec)});
    if (wec.category() == websocket::make_error_code(websocket::error::closed).category()) {
      co_return std::unexpected(TransportError{TransportError::Kind::protocol, library_text(wec)});
    }
    co_return std::unexpected(TransportError{TransportError::Kind::other, library_text(wec)});
  }

  async::Task<std::expected<void, TransportError>> send_here(Message message) {
    boost::system::error_code ec;
    switch (message.kind) {
      case Message::Kind::text:
      case Message::Kind::binary:
      case Message::Kind::frame: {
        const bool text = message.kind == Message::Kind::text;
        auto [e, n] = co_await visit([&](auto& ws) {
          ws.text(text);
          return continued([&](auto token) { return ws.async_write(asio::buffer(message.payload), token); });
        });
        ec = e;
        if (!text) give_back_payload(std::move(message.payload));  // the next audio message is built in it
        break;
      }
      case Message::Kind::ping: {
        auto [e] = co_await visit([&](auto& ws) {
          return continued([&](auto token) {
            return ws.async_ping(websocket::ping_data(message.payload.substr(0, 125).c_str()), token);
          });
        });
        ec = e;
        break;
      }
      case Message::Kind::pong: {
        auto [e] = co_await visit([&](auto& ws) {
          return continued([&](auto token) {
            return ws.async_pong(websocket::ping_data(message.payload.substr(0, 125).c_str()), token);
          });
        });
        ec = e;
        break;
      }
      case Message::Kind::close: {
        websocket::close_reason reason;
        if (message.close_frame) reason = websocket::close_reason(static_cast<websocket::close_code>(message.close_frame->code),
                                          message.close_frame->reason);
        auto [e] = co_await visit([&](auto& ws) { return ws.async_close(reason, as_result); });
        ec = e;
        break;
      }
    }
    // Beast aborts a write once the stream is closed. Unless this side dropped it, the peer's close
    // handshake (or a read failure) closed it: no data may follow a close, and the read side reports
    // how the connection ended, so the send adds no failure of its own (a normal close stays clean).
    if (ec == asio::error::operation_aborted && !dropped_) co_return std::expected<void, TransportError>{};
    if (ec) co_return std::unexpected(io_failure(ec));
    co_return std::expected<void, TransportError>{};
  }

  async::Task<std::expected<void, TransportError>> close_here() {
    auto [ec] = co_await visit([&](auto& ws) { return ws.async_close(websocket::close_reason{}, as_result); });
    if (ec) co_return std::unexpected(io_failure(ec));
    co_return std::expected<void, TransportError>{};
  }

  async::Task<ReadEvent> read_here() {
    if (read_ended_) co_return ReadEvent::ended();
    buffer_.clear();
    auto [ec, n] = co_await visit([&](auto& ws) { return continued([&](auto token) { return ws.async_read(buffer_, token); }); });
    if (!ec) {
      std::string payload = beast::buffers_to_string(buffer_.data());
      buffer_.clear();
      const bool text = visit([](auto& ws) { return ws.got_text(); });
      co_return ReadEvent::of(text ? Message::text(std::move(payload)) : Message::binary(std::move(payload)));
    }
    read_ended_ = true;
    if (ec == websocket::error::closed) {
      const auto reason = visit([](auto& ws) { return ws.reason(); });
      if (reason.code == websocket::close_code::none) co_return ReadEvent::of(Message::close());
      co_return ReadEvent::of(Message::close(CloseFrame{static_cast<std::uint16_t>(reason.code),
                                                        std::string(reason.reason.c_str())}));
    }
    // A connection this side dropped or closed ends the sequence without an error.
    if (dropped_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return ReadEvent::ended();
    }
    co_return ReadEvent::failed(io_failure(ec));
  }

  // The opening task's strand: operations and drops run in turn with that task, so an operation that a
  // cancelled select drops ends after the select's other branches were woken (a cancelled connect then
  // ends the select with the cancellation, as before, not with the connect's failure).
  async::Executor strand_;
  std::optional<async::PooledStrand> pooled_strand_;  // the same strand, for the open connection's completions
  tcp::resolver resolver_;
  Target target_;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws_;
  beast::flat_buffer buffer_;
  bool dropped_ = false;
  bool read_ended_ = false;
};

}  // namespace

std::expected<std::shared_ptr<Connection>, std::string> make_beast_connection(async::Executor executor,
                                                                             std::string_view uri,
                                                                             std::size_t read_message_limit) {
  auto target = target_of(uri);
  if (!target) return std::unexpected(target.error());
  return std::make_shared<BeastConnection>(std::move(executor), std::move(*target), read_message_limit);
}

}  // namespace ws_client::detail
