#include "test-support/loopback_http.hpp"

#include <algorithm>
#include <atomic>
#include <async/clock.hpp>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test-support/temp_dir.hpp"
#include "loopback_setup.hpp"

namespace test_support {
namespace {

namespace asio = boost::asio;

constexpr std::uint64_t kMaxRequestBody = 256ull * 1024 * 1024;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "bytes=a-b" or "bytes=a-": the first and last byte asked for (last open: none).
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  try {
    const std::uint64_t first = std::stoull(std::string(value.substr(0, dash)));
    const auto rest = value.substr(dash + 1);
    if (rest.empty()) return std::pair{first, std::optional<std::uint64_t>{}};
    return std::pair{first, std::optional<std::uint64_t>{std::stoull(std::string(rest))}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

FakeReply ranged_reply(const RecordedRequest& request, std::string_view content, bool accept_ranges) {
  return ranged_reply(
      request, content.size(),
      [content](std::uint64_t offset, std::size_t length) { return std::string(content.substr(offset, length)); },
      accept_ranges);
}

FakeReply ranged_reply(const RecordedRequest& request, std::uint64_t size, const ContentSlice& bytes,
                       bool accept_ranges) {
  FakeReply reply;
  if (accept_ranges) reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (request.method == "HEAD") {
    reply.headers.emplace_back("Content-Length", std::to_string(size));
    return reply;
  }
  const auto range = request.header("range");
  if (!accept_ranges || !range) {
    reply.body = bytes(0, static_cast<std::size_t>(size));
    return reply;
  }
  const auto asked = parse_range(*range);
  if (!asked || asked->first >= size) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  const std::uint64_t last = std::min<std::uint64_t>(asked->second.value_or(size - 1), size - 1);
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(asked->first) + "-" + std::to_string(last) +
                                                  "/" + std::to_string(size));
  reply.body = bytes(asked->first, static_cast<std::size_t>(last - asked->first + 1));
  return reply;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

struct LoopbackHttpServer::State {
  Options options;
  Handler handler;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  asio::io_context io;  // after ssl: its destruction ends the sessions that use ssl
  tcp::acceptor acceptor{io};
  std::unique_ptr<TempDir> dir;
  std::string ca_file;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::atomic<std::size_t> open_connections{0};
  std::thread thread;

  static asio::awaitable<void> stall_forever() {
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // Reads on without answering, so that the session ends (and the connection counts as closed) once
  // the client goes.
  template <class Stream>
  static asio::awaitable<void> read_until_client_goes(Stream& stream) {
    char byte = 0;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }

  // The head of a chunked reply; false when the client has gone.
  template <class Stream>
  static asio::awaitable<bool> write_chunked_head(Stream& stream, const FakeReply& reply, unsigned version) {
    beast::http::response<beast::http::empty_body> head{static_cast<beast::http::status>(reply.status), version};
    for (const auto& [n, v] : reply.headers) head.set(n, v);
    head.chunked(true);
    beast::http::response_serializer<beast::http::empty_body> serializer(head);
    auto [ec, n] = co_await beast::http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      // Uploads of recorded audio run to tens of MiB; the parser's own default is 1 MiB.
      beast::http::request_parser<beast::http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      auto [ec, n] = co_await beast::http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto request = parser.release();
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {},
                               request.body()};
      for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
      }
      FakeReply reply = handler(recorded);
      if (reply.delay.count() > 0) {
        asio::steady_timer wait(co_await asio::this_coro::executor, reply.delay);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (reply.stall) {
        co_await read_until_client_goes(stream);
        co_return;
      }
      const bool head_only = request.method() == beast::http::verb::head;
      if (head_only || reply.cut_after || reply.stall_after) {
        // Written by hand: the head may announce more body than follows.
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                          std::string(beast::http::obsolete_reason(static_cast<beast::http::status>(reply.status))) +
                          "\r\n";
        bool has_length = false;
        for (const auto& [n, v] : reply.headers) {
          has_length = has_length || iequals(n, "content-length");
          out += n + ": " + v + "\r\n";
        }
        if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "\r\n";
        if (!head_only) {
          const auto sent = std::min(reply.body.size(), reply.cut_after ? *reply.cut_after : *reply.stall_after);
          out.append(reply.body, 0, sent);
        }
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
        if (head_only) continue;
        if (reply.stall_after) co_await stall_forever();
        co_return;
      }
      if (!reply.pieces.empty()) {
        if (!co_await write_chunked_head(stream, reply, request.version())) co_return;
        for (const auto& piece : reply.pieces) {
          co_await detail::wait_on_project_clock(piece.pause);
          auto [cec, cn] = co_await asio::async_write(stream, beast::http::make_chunk(asio::buffer(piece.bytes)),
                                                      asio::as_tuple(asio::use_awaitable));
          if (cec) co_return;
        }
        if (reply.cut_after_pieces) co_return;
        if (reply.stall_after_pieces) {
          co_await read_until_client_goes(stream);
          co_return;
        }
        auto [lec, ln] = co_await asio::async_write(stream, beast::http::make_chunk_last(),
                                                    asio::as_tuple(asio::use_awaitable));
        if (lec) co_return;
        continue;
      }
      if (reply.stall_after_body) {
        if (!co_await write_chunked_head(stream, reply, request.version())) co_return;
        auto [cec, cn] = co_await asio::async_write(stream, beast::http::make_chunk(asio::buffer(reply.body)),
                                                    asio::as_tuple(asio::use_awaitable));
        if (cec) co_return;
        asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      beast::http::response<beast::http::string_body> response{
          static_cast<beast::http::status>(reply.status), request.version()};
      for (const auto& [n, v] : reply.headers) response.set(n, v);
      response.body() = std::move(reply.body);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      auto [wec, wn] = co_await beast::http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      if (wec || !response.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    struct Open {
      std::atomic<std::size_t>& count;
      explicit Open(std::atomic<std::size_t>& c) : count(c) { ++count; }
      ~Open() { --count; }
    } open(open_connections);
    if (!options.tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_await serve(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Options options, Handler handler) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->handler = std::move(handler);
  if (options.tls) {
    const std::string cert = detail::serve_test_certificate(state_->ssl);
    state_->dir = std::make_unique<TempDir>();
    state_->ca_file = state_->dir->write_file("ca.pem", cert).string();
  }
  detail::listen_on_loopback(state_->acceptor, options.ipv6 ? "::1" : options.second_loopback ? "127.0.0.2" : "127.0.0.1");
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string LoopbackHttpServer::url(std::string_view path) const {
  const char* host = state_->options.ipv6 ? "://[::1]:" : state_->options.second_loopback ? "://127.0.0.2:" : "://127.0.0.1:";
  return std::string(state_->options.tls ? "https" : "http") + host +
         std::to_string(port()) + std::string(path);
}

const std::string& LoopbackHttpServer::ca_file() const { return state_->ca_file; }

std::size_t LoopbackHttpServer::open_connections() const { return state_->open_connections.load(); }

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace test_support
