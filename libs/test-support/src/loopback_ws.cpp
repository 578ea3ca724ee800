#include "test-support/loopback_ws.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "async/clock.hpp"
#include "loopback_setup.hpp"

namespace test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The open websocket of one connection, whatever its transport.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void push(std::vector<FakeFrame> frames) = 0;
};

}  // namespace

struct LoopbackWsServer::State {
  Options options;
  Handler handler;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::size_t connections = 0;
  std::size_t ended = 0;
  std::vector<ReceivedFrame> all;  // every websocket's frames
  std::vector<std::size_t> counts;  // frames received, by websocket number from 1
  std::vector<std::chrono::steady_clock::time_point> sent;  // text and binary frames, in write order
  std::size_t websockets = 0;
  std::shared_ptr<Peer> latest;
  std::vector<std::weak_ptr<Peer>> peers;  // by websocket number, from 1
  std::thread thread;

  void record(ReceivedFrame frame) {
    if (counts.size() < frame.connection) counts.resize(frame.connection);
    ++counts[frame.connection - 1];
    if (options.record_frames) all.push_back(std::move(frame));
  }

  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  template <class Ws>
  class OpenPeer final : public Peer, public std::enable_shared_from_this<OpenPeer<Ws>> {
   public:
    OpenPeer(State& state, Ws ws) : state_(state), ws_(std::move(ws)) {}
    std::size_t number = 0;

    void push(std::vector<FakeFrame> frames) override {
      asio::post(ws_.get_executor(), [self = this->shared_from_this(), frames = std::move(frames)]() mutable {
        for (auto& f : frames) self->outbox_.push_back(std::move(f));
        if (!self->writing_) asio::co_spawn(self->ws_.get_executor(), self->write_all(), asio::detached);
      });
    }

    asio::awaitable<void> write_all() {
      auto self = this->shared_from_this();
      writing_ = true;
      while (!outbox_.empty()) {
        FakeFrame frame = std::move(outbox_.front());
        outbox_.pop_front();
        switch (frame.kind) {
          case FakeFrame::Kind::text:
          case FakeFrame::Kind::binary: {
            ws_.text(frame.kind == FakeFrame::Kind::text);
            state_.update([&] { state_.sent.push_back(std::chrono::steady_clock::now()); });
            (void)co_await ws_.async_write(asio::buffer(frame.payload), as_result);
            break;
          }
          case FakeFrame::Kind::fragment: {
            ws_.text(true);
            for (std::size_t i = 0; i < frame.repeat; ++i) {
              auto [ec, n] = co_await ws_.async_write_some(false, asio::buffer(frame.payload), as_result);
              if (ec) break;
            }
            break;
          }
          case FakeFrame::Kind::ping: (void)co_await ws_.async_ping(websocket::ping_data(frame.payload.c_str()), as_result); break;
          case FakeFrame::Kind::close: {
            websocket::close_reason reason;
            if (frame.code) reason = websocket::close_reason(static_cast<websocket::close_code>(*frame.code), frame.payload);
            (void)co_await ws_.async_close(reason, as_result);
            break;
          }
          case FakeFrame::Kind::drop: {
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
            break;
          }
        }
      }
      writing_ = false;
    }

    asio::awaitable<void> read_all() {
      auto self = this->shared_from_this();
      for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws_.async_read(buffer, as_result);
        if (ec) {
          if (ec == websocket::error::closed) {
            const auto at = std::chrono::steady_clock::now();
            state_.update([&] { state_.record({"close", "", number, at}); });
          }
          co_return;
        }
        const auto at = std::chrono::steady_clock::now();
        std::string payload = beast::buffers_to_string(buffer.data());
        const bool text = ws_.got_text();
        state_.update([&] { state_.record({text ? "text" : "binary", std::move(payload), number, at}); });
      }
    }

    Ws& ws() { return ws_; }

   private:
    State& state_;
    Ws ws_;
    std::deque<FakeFrame> outbox_;
    bool writing_ = false;
  };

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    auto [ec, n] = co_await beast::http::async_read(stream, buffer, request, as_result);
    if (ec) co_return;
    RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    std::size_t attempt = 0;
    update([&] {
      requests.push_back(recorded);
      times.push_back(async::Clock::global().now());
      attempt = requests.size();
    });
    UpgradeAnswer answer = handler(attempt, recorded);
    switch (answer.kind) {
      case UpgradeAnswer::Kind::silence: {
        // No answer; whatever else comes is read until the client closes.
        for (;;) {
          std::array<char, 512> ignored;
          auto [rec, got] = co_await stream.async_read_some(asio::buffer(ignored), as_result);
          if (rec) co_return;
        }
      }
      case UpgradeAnswer::Kind::drop: co_return;  // the stream closes as it goes out of scope
      case UpgradeAnswer::Kind::refuse: {
        beast::http::response<beast::http::string_body> response{static_cast<beast::http::status>(answer.status),
                                                                 request.version()};
        for (const auto& [name, value] : answer.headers) response.set(name, value);
        response.body() = answer.body;
        response.keep_alive(false);
        response.prepare_payload();
        (void)co_await beast::http::async_write(stream, response, as_result);
        co_return;
      }
      case UpgradeAnswer::Kind::accept: break;
    }
    using Ws = websocket::stream<Stream>;
    auto peer = std::make_shared<OpenPeer<Ws>>(*this, Ws(std::move(stream)));
    auto& ws = peer->ws();
    auto [aec] = co_await ws.async_accept(request, as_result);
    if (aec) co_return;
    update([&] {
      peer->number = ++websockets;
      latest = peer;
      peers.push_back(peer);
    });
    peer->push(std::move(answer.on_open));
    co_await peer->read_all();
  }

  asio::awaitable<void> session(tcp::socket socket) {
    update([&] { ++connections; });
    co_await serve_connection(std::move(socket));
    update([&] { ++ended; });
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    if (!options.tls) {
      co_await serve(std::move(socket));
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
    if (!ec) co_await serve(std::move(stream));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_result);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

LoopbackWsServer::LoopbackWsServer(Options options, Handler handler) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->handler = std::move(handler);
  if (options.tls) {
    (void)detail::serve_test_certificate(state_->ssl);
  }
  detail::listen_on_loopback(state_->acceptor);
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] {
    if (state->options.on_thread_start) state->options.on_thread_start();
    state->io.run();
  });
}

LoopbackWsServer::~LoopbackWsServer() {
  state_->io.stop();
  state_->thread.join();
  state_->latest.reset();
}

std::uint16_t LoopbackWsServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string LoopbackWsServer::url(std::string_view path) const {
  return std::string(state_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

std::vector<RecordedRequest> LoopbackWsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::chrono::steady_clock::time_point> LoopbackWsServer::request_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->times;
}

std::size_t LoopbackWsServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::size_t LoopbackWsServer::ended_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool LoopbackWsServer::wait_for_ended_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return state_->ended >= n; });
}

std::vector<ReceivedFrame> LoopbackWsServer::received() const { return received_on(websockets()); }

std::vector<ReceivedFrame> LoopbackWsServer::received_on(std::size_t connection) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ReceivedFrame> out;
  for (const auto& f : state_->all) {
    if (f.connection == connection) out.push_back(f);
  }
  return out;
}

std::size_t LoopbackWsServer::websockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->websockets;
}

void LoopbackWsServer::send(std::vector<FakeFrame> frames) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard lock(state_->mutex);
    peer = state_->latest;
  }
  if (peer) peer->push(std::move(frames));
}

void LoopbackWsServer::send_on(std::size_t connection, std::vector<FakeFrame> frames) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard lock(state_->mutex);
    if (connection >= 1 && connection <= state_->peers.size()) peer = state_->peers[connection - 1].lock();
  }
  if (peer) peer->push(std::move(frames));
}

std::vector<std::chrono::steady_clock::time_point> LoopbackWsServer::received_times() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const auto& f : state_->all) {
    if (f.connection == state_->websockets) out.push_back(f.at);
  }
  return out;
}

std::vector<std::chrono::steady_clock::time_point> LoopbackWsServer::sent_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

bool LoopbackWsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return state_->requests.size() >= n; });
}

bool LoopbackWsServer::wait_for_received(std::size_t n, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] {
    const auto latest = state_->websockets;
    return n == 0 || (latest >= 1 && latest <= state_->counts.size() && state_->counts[latest - 1] >= n);
  });
}

bool LoopbackWsServer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return state_->connections >= n; });
}

bool advance_clock_when_armed() {
  for (int i = 0; i < 5000; ++i) {
    if (async::Clock::global().advance_to_next_timer()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace test_support
