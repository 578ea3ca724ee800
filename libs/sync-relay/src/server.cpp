#include "sync-relay/server.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <map>
#include <mutex>
#include <vector>

namespace sync_relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {
constexpr std::string_view kTarget = "sync_relay";
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 2 * 1024 * 1024;

// Where a connection stands. Only an unauthenticated one is closed to make room for a newer one.
enum class Phase { unauthenticated, authenticated, evicted, ended };

struct Peer {
  explicit Peer(net::ip::address a) : address(std::move(a)) {}
  const net::ip::address address;
  std::atomic<Phase> phase{Phase::unauthenticated};
  std::atomic<bool> busy{false};  // a request is being answered: stop() lets it finish

  // unauthenticated → `to`; false when it was closed to make room meanwhile (or is past that).
  bool leave_unauthenticated(Phase to) {
    auto expected = Phase::unauthenticated;
    return phase.compare_exchange_strong(expected, to);
  }
};

struct Connection {
  async::JoinHandle<void> task;
  std::shared_ptr<Peer> peer;
};
}  // namespace

struct Server::State {
  State(Relay& r, std::chrono::milliseconds limit) : relay(r), head_limit(limit) {}
  Relay& relay;
  const std::chrono::milliseconds head_limit;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::ssl::context> tls;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<Connection> connections;  // in the order they were accepted
  async::JoinHandle<void> accept_task;
};

namespace {

http::response<http::string_body> to_response(unsigned version, bool keep_alive, const Reply& reply) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  if (reply.status != 204)
    response.set(http::field::content_type, reply.status == 200 || reply.body.starts_with('{')
                                                ? "application/json"
                                                : "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  if (reply.status == 401) response.set(http::field::www_authenticate, "Bearer");
  response.keep_alive(keep_alive);
  response.body() = reply.body;
  response.prepare_payload();
  return response;
}

std::size_t body_limit_for(const http::request_header<>& head) {
  if (head.method() != http::verb::post) return kMaxOtherBody;
  if (head.target().starts_with("/witness/")) return kMaxPublishBody;
  if (head.target().starts_with("/db/")) return kMaxChangesBody;
  return kMaxOtherBody;
}

Method method_of(http::verb verb) {
  if (verb == http::verb::get) return Method::get;
  if (verb == http::verb::post) return Method::post;
  return Method::other;
}

// The refusal's text as its body (401: none, as the routes answer it; on the sync extension's /db/
// routes their error list).
Reply refusal(http::status status, bool changes_route) {
  const auto code = static_cast<unsigned>(status);
  if (status == http::status::unauthorized) return {code, changes_route ? changes_error_list(code, "unauthorized") : "", "refused"};
  return {code, std::string(http::obsolete_reason(status)), "refused"};
}

template <class Stream>
async::Task<void> refuse(Stream& stream, http::status status, bool changes_route = false) {
  auto response = to_response(11, false, refusal(status, changes_route));
  beast::error_code error;
  auto& tcp_layer = beast::get_lowest_layer(stream);
  tcp_layer.expires_after(kIdleLimit);
  co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, error));
  if (error) co_return;
  // A lingering close: what the client still sends is read and dropped for a moment, so that closing
  // with unread bytes does not reset the connection before the client has read the refusal.
  tcp_layer.socket().shutdown(tcp::socket::shutdown_send, error);
  tcp_layer.expires_after(kLingerLimit);
  std::array<char, 16 * 1024> sink;
  std::size_t drained = 0;
  while (!error && drained < kMaxLingerBytes) {
    drained += co_await tcp_layer.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, error));
  }
}

template <class Stream>
async::Task<void> serve(std::shared_ptr<Server::State> state, Stream& stream, std::shared_ptr<Peer> peer) {
  auto& tcp_layer = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  while (!state->stopping) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeadBytes);
    parser.body_limit(kMaxPublishBody);  // the route's own limit is set once the head is read
    beast::error_code error;
    if (peer->phase == Phase::authenticated) {
      // Between requests a known client may stay idle; from the next head's first byte on, it has the
      // head limit like anyone. (An unauthenticated connection runs on the deadline of its acceptance.)
      if (buffer.size() == 0) {
        tcp_layer.expires_after(kIdleLimit);
        const auto got = co_await stream.async_read_some(buffer.prepare(kMaxHeadBytes),
                                                         net::redirect_error(net::use_awaitable, error));
        if (error) co_return;
        buffer.commit(got);
      }
      tcp_layer.expires_after(state->head_limit);
    }
    co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, error));
    if (error == http::error::header_limit) co_return co_await refuse(stream, http::status::request_header_fields_too_large);
    if (error == http::error::body_limit) co_return co_await refuse(stream, http::status::payload_too_large);
    if (error) co_return;
    if (peer->phase != Phase::authenticated) {
      // The token is checked before a body is read: a client without one holds no slot past its head.
      const auto& head = parser.get();
      const auto known = state->relay.knows_token(head[http::field::authorization], head["X-Api-Key"], head.target());
      if (!known) co_return co_await refuse(stream, http::status::internal_server_error);
      if (!*known) co_return co_await refuse(stream, http::status::unauthorized, head.target().starts_with("/db/"));
      if (!peer->leave_unauthenticated(Phase::authenticated)) co_return;
    }
    peer->busy = true;
    tcp_layer.expires_after(kIdleLimit);
    const auto limit = body_limit_for(parser.get());
    if (parser.content_length() && *parser.content_length() > limit)
      co_return co_await refuse(stream, http::status::payload_too_large);
    parser.body_limit(limit);
    co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, error));
    if (error == http::error::body_limit) co_return co_await refuse(stream, http::status::payload_too_large);
    if (error) co_return;

    auto message = parser.release();
    const auto started = std::chrono::steady_clock::now();
    const auto method = message.method();
    const auto request_bytes = message.body().size();
    Request request{method_of(method), std::string(message.target()),
                    std::string(message[http::field::authorization]), std::move(message.body()),
                    std::string(message[http::field::host]), std::string(message["X-Api-Key"])};
    tcp_layer.expires_never();
    auto reply = co_await state->relay.handle(std::move(request));
    const bool keep_alive = message.keep_alive() && !state->stopping;
    auto response = to_response(message.version(), keep_alive, reply);
    tcp_layer.expires_after(kIdleLimit);
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, error));
    base::log::info(kTarget, "request",
                    {{"method", std::string(http::to_string(method))},
                     {"route", reply.route},
                     {"status", static_cast<std::int64_t>(reply.status)},
                     {"request_bytes", static_cast<std::uint64_t>(request_bytes)},
                     {"reply_bytes", static_cast<std::uint64_t>(reply.body.size())},
                     {"ms", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - started)
                                                          .count())}});
    peer->busy = false;
    if (error || !keep_alive) break;
  }
  beast::error_code ignored;
  tcp_layer.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

async::Task<void> serve_counted(std::shared_ptr<Server::State> state, tcp::socket socket, std::shared_ptr<Peer> peer) {
  const auto head_deadline = std::chrono::steady_clock::now() + state->head_limit;
  try {
    if (state->tls) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *state->tls);
      beast::get_lowest_layer(stream).expires_at(head_deadline);
      co_await stream.async_handshake(net::ssl::stream_base::server, net::use_awaitable);
      co_await serve(state, stream, peer);
    } else {
      beast::tcp_stream stream(std::move(socket));
      stream.expires_at(head_deadline);
      co_await serve(state, stream, peer);
    }
  } catch (const boost::system::system_error&) {
    // The client went away mid-exchange.
  }
  peer->phase = Phase::ended;
}

// Under the state's lock: makes room for a connection from `address`, or says there is none. When that
// address has its share of unauthenticated connections, its oldest one goes; when unauthenticated ones
// have theirs in all or every slot is taken, the oldest one of the address holding the most goes, so
// that clients of other addresses keep theirs.
bool make_room(Server::State& state, const net::ip::address& address) {
  std::erase_if(state.connections, [](const Connection& c) { return c.task.is_finished(); });
  struct Share {
    int count = 0;
    Connection* oldest = nullptr;
  };
  std::map<net::ip::address, Share> shares;
  int open = 0;
  int unauthenticated = 0;
  for (auto& connection : state.connections) {
    const auto phase = connection.peer->phase.load();
    if (phase == Phase::evicted || phase == Phase::ended) continue;
    ++open;
    if (phase != Phase::unauthenticated) continue;
    ++unauthenticated;
    auto& share = shares[connection.peer->address];
    ++share.count;
    if (!share.oldest) share.oldest = &connection;  // the list is in the order of acceptance
  }
  Connection* evict = nullptr;
  if (const auto own = shares.find(address); own != shares.end() && own->second.count >= kMaxUnauthenticatedPerAddress) {
    evict = own->second.oldest;
  } else if (unauthenticated >= kMaxConnections - kReservedForAuthenticated || open >= kMaxConnections) {
    const Share* heaviest = nullptr;
    for (const auto& [_, share] : shares)
      if (!heaviest || share.count > heaviest->count) heaviest = &share;
    if (heaviest) evict = heaviest->oldest;
  }
  if (!evict) return open < kMaxConnections;
  if (evict->peer->leave_unauthenticated(Phase::evicted)) evict->task.cancel();
  return true;
}

async::Task<void> accept_loop(std::shared_ptr<Server::State> state) {
  auto delay = std::chrono::milliseconds(10);
  while (!state->stopping) {
    beast::error_code error;
    auto socket = co_await state->acceptor->async_accept(net::redirect_error(net::use_awaitable, error));
    if (error) {
      if (state->stopping || !state->acceptor->is_open()) co_return;
      co_await async::sleep(delay);  // out of descriptors, for one
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    delay = std::chrono::milliseconds(10);
    const auto remote = socket.remote_endpoint(error);
    if (error) continue;  // gone already
    std::lock_guard lock(state->mutex);
    if (!make_room(*state, remote.address())) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto peer = std::make_shared<Peer>(remote.address());
    state->connections.push_back({async::spawn(serve_counted(state, std::move(socket), peer)), peer});
  }
}

}  // namespace

Server::Server(Relay& relay, std::chrono::milliseconds head_limit)
    : state_(std::make_shared<State>(relay, head_limit)) {}
Server::~Server() = default;

async::Task<std::expected<std::uint16_t, std::string>> Server::listen(std::string address, std::uint16_t port,
                                                                     std::optional<TlsFiles> tls) {
  beast::error_code error;
  if (tls) {
    net::ssl::context context(net::ssl::context::tls_server);
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    context.use_certificate_chain_file(tls->certificate, error);
    if (error) co_return std::unexpected("cannot read the certificate " + tls->certificate + ": " + error.message());
    context.use_private_key_file(tls->key, net::ssl::context::pem, error);
    if (error) co_return std::unexpected("cannot read the private key " + tls->key + ": " + error.message());
    state_->tls.emplace(std::move(context));
  }
  const auto ip = net::ip::make_address(address, error);
  if (error) co_return std::unexpected("the listen address " + address + " is not an IP address");
  auto executor = co_await net::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) co_return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message());
  const auto bound = acceptor.local_endpoint(error).port();
  state_->acceptor.emplace(std::move(acceptor));
  state_->accept_task = async::spawn(accept_loop(state_));
  co_return bound;
}

async::Task<void> Server::stop() {
  state_->stopping = true;
  state_->relay.stop();
  if (state_->acceptor) {
    beast::error_code ignored;
    state_->acceptor->close(ignored);
  }
  if (state_->accept_task.is_finished() == false) {
    state_->accept_task.cancel();
    (void)co_await state_->accept_task.join();
  }
  std::vector<Connection> connections;
  {
    std::lock_guard lock(state_->mutex);
    connections = std::move(state_->connections);
  }
  for (auto& connection : connections)
    if (!connection.peer->busy.load()) connection.task.cancel();
  for (auto& connection : connections) (void)co_await connection.task.join();
}

}  // namespace sync_relay
