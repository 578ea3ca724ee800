#include "deeplink2-plugin/server.hpp"

#include "deeplink2-plugin/callback_page.hpp"
#include "deeplink2-plugin/events.hpp"
#include "deeplink2-plugin/sign_in_flow.hpp"

#include <async/clock.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace deeplink2_plugin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct CallbackServerAccess {
  static std::mutex& servers_mutex(CallbackServerState& s) { return s.servers_mutex_; }
  static std::map<std::uint16_t, CallbackServerState::Server>& servers(CallbackServerState& s) { return s.servers_; }
  static std::mutex& active_mutex(CallbackServerState& s) { return s.active_mutex_; }
  static std::optional<std::uint16_t>& active_port(CallbackServerState& s) { return s.active_port_; }
  static std::uint64_t next_serial(CallbackServerState& s) {
    std::lock_guard lock(s.servers_mutex_);
    return s.next_serial_++;
  }
  static async::Mutex& start_stop(CallbackServerState& s) { return s.start_stop_; }
};

namespace {

using Access = CallbackServerAccess;
constexpr std::string_view kTarget = "deeplink2";
// A connection has this long to send its request head and take the answer.
constexpr std::chrono::seconds kExchangeTimeout{30};

struct ServerContext {
  host::AppHandle app;
  async::Notify shutdown;
  std::string scheme;
  std::string state;  // the flow's: only the callback carrying it is taken
  std::uint16_t port = 0;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool served_host(std::string_view host, std::uint16_t port) {
  const auto suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

struct Answer {
  http::status status = http::status::ok;
  std::string content_type;
  std::string body;
  bool page = false;
};

Answer failure_page(http::status status) {
  const auto outcome = callback_failure_outcome();
  return {status, "text/html; charset=utf-8",
          serve_callback_page({}, false, outcome.title, outcome.message, std::nullopt), true};
}

// Only what a browser sends for a page it opens in a tab or window: a fetch (no-cors included), an
// image, a frame or a script says otherwise in its Sec-Fetch headers. Clients that send none are
// left to the state check.
bool is_top_level_navigation(const http::request_header<>& request) {
  const auto sent_other_than = [&](std::string_view header, std::string_view value) {
    const auto found = request.find(header);
    return found != request.end() && found->value() != value;
  };
  return !sent_other_than("Sec-Fetch-Mode", "navigate") && !sent_other_than("Sec-Fetch-Dest", "document");
}

// The callback of the flow: sent on, answered with the page, and the server asked to end. Anything
// else (not a page the browser opens, without the flow's state, naming no link) gets the failure page
// with a 4xx status, and the server goes on waiting for the real one.
Answer handle_callback_request(const ServerContext& context, const http::request_header<>& request) {
  const std::string_view target = request.target();
  auto path_end = target.find('?');
  auto path = target.substr(0, path_end);
  auto query = path_end == std::string_view::npos ? std::string_view{} : target.substr(path_end + 1);
  if (auto fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
  while (path.starts_with('/')) path.remove_prefix(1);
  base::log::info(kTarget, "callback_received", {{"path", path}});

  if (!is_top_level_navigation(request)) {
    base::log::warn(kTarget, "callback_refused", {{"path", path}, {"reason", "not a page opened by the browser"}});
    return failure_page(http::status::forbidden);
  }
  const auto state = query_state(query);
  if (!state || !same_flow_state(*state, context.state)) {
    base::log::warn(kTarget, "callback_refused", {{"path", path}, {"reason", "not the state of this sign-in"}});
    return failure_page(http::status::forbidden);
  }
  auto link = callback_request_to_link(path, query);
  if (!link) {
    base::log::error(kTarget, "deeplink_parse_failed", {{"error", link.error().debug_text()}, {"path", path}});
    return failure_page(http::status::bad_request);
  }
  if (std::holds_alternative<AuthCallbackSearch>(*link) && carries_sign_in_tokens(*link))
    context.app.state<SignInFlow>().note_callback();
  auto outcome = select_callback_outcome(*link);
  Answer answer{http::status::ok, "text/html; charset=utf-8",
                serve_callback_page(context.scheme, outcome.show_button, outcome.title, outcome.message, *link), true};
  base::log::info(kTarget, "deeplink_emitted", {{"kind", kind_path(*link)}});
  emit_logged(context.app, kDeepLinkEvent, *link);
  context.shutdown.notify_one();
  return answer;
}

template <class Body>
void set_common_fields(http::response<Body>& response, const Answer& answer) {
  response.set(http::field::content_type, answer.content_type);
  if (answer.page)
    for (const auto& [name, value] : callback_page_headers()) response.set(name, value);
  response.keep_alive(false);
}

async::Task<void> answer_request(tcp::socket& socket, http::request_parser<http::empty_body>& parser,
                                 const ServerContext& context) {
  const auto& request = parser.get();
  Answer answer;
  std::optional<std::string> allow;
  if (!served_host(request[http::field::host], context.port)) {
    answer = {http::status::bad_request, "text/plain; charset=utf-8", "Bad Request", false};
  } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
    answer = {http::status::method_not_allowed, "text/plain; charset=utf-8", "Method Not Allowed", false};
    allow = "GET, HEAD";
  } else {
    answer = handle_callback_request(context, request);
  }
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{answer.status, request.version()};
    set_common_fields(response, answer);
    response.content_length(answer.body.size());
    co_await http::async_write(socket, response, net::use_awaitable);
  } else {
    http::response<http::string_body> response{answer.status, request.version()};
    set_common_fields(response, answer);
    if (allow) response.set(http::field::allow, *allow);
    response.body() = std::move(answer.body);
    response.prepare_payload();
    co_await http::async_write(socket, response, net::use_awaitable);
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

async::Task<void> exchange(tcp::socket& socket, std::shared_ptr<ServerContext> context,
                           std::shared_ptr<std::atomic<bool>> busy) {
  co_await socket.async_wait(tcp::socket::wait_read, net::use_awaitable);
  busy->store(true);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kMaxCallbackHeaderBytes);
  beast::error_code error;
  co_await http::async_read_header(socket, buffer, parser, net::redirect_error(net::use_awaitable, error));
  if (error == http::error::header_limit) {
    http::response<http::string_body> response{http::status::request_header_fields_too_large, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = "Request Header Fields Too Large";
    response.prepare_payload();
    co_await http::async_write(socket, response, net::redirect_error(net::use_awaitable, error));
    co_return;
  }
  if (error) co_return;
  co_await answer_request(socket, parser, *context);
}

// One connection, one exchange (answers close the connection).
async::Task<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerContext> context,
                                   std::shared_ptr<std::atomic<bool>> busy) {
  try {
    (void)co_await async::timeout(kExchangeTimeout, exchange(socket, std::move(context), std::move(busy)));
  } catch (const boost::system::system_error&) {
    // The client went away or the exchange was cut short: nothing to answer.
  }
}

struct Connection {
  async::JoinHandle<void> task;
  std::shared_ptr<std::atomic<bool>> busy;
};

async::Task<void> accept_connections(tcp::acceptor& acceptor, std::shared_ptr<ServerContext> context,
                                     std::vector<Connection>& connections) {
  for (;;) {
    beast::error_code error;
    auto socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, error));
    if (error) {
      if (!acceptor.is_open()) co_return;
      co_await async::sleep(std::chrono::milliseconds(50));  // out of descriptors, for one
      continue;
    }
    std::erase_if(connections, [](const Connection& c) { return c.task.is_finished(); });
    auto busy = std::make_shared<std::atomic<bool>>(false);
    Connection connection{async::spawn(serve_connection(std::move(socket), context, busy)), busy};
    connections.push_back(std::move(connection));
  }
}

async::Task<void> wait_for_stop_or_expiry(async::Notify shutdown, std::uint16_t port) {
  auto ended = co_await async::select_fair(shutdown.notified(), async::sleep(kCallbackServerLifetime));
  if (ended.index() == 1) base::log::info(kTarget, "callback_server_expired", {{"port", port}});
}

async::Task<void> run_callback_server(tcp::acceptor acceptor, std::shared_ptr<ServerContext> context,
                                      std::uint64_t serial) {
  std::vector<Connection> connections;
  try {
    (void)co_await async::select(accept_connections(acceptor, context, connections),
                                 wait_for_stop_or_expiry(context->shutdown, context->port));
  } catch (const boost::system::system_error&) {
    // A serving error ends the server quietly.
  }
  beast::error_code ignored;
  acceptor.close(ignored);
  // Open exchanges finish; connections that sent nothing yet are closed.
  for (auto& connection : connections)
    if (!connection.busy->load()) connection.task.cancel();
  for (auto& connection : connections) (void)co_await connection.task.join();

  auto& state = context->app.state<CallbackServerState>();
  {
    std::lock_guard lock(Access::servers_mutex(state));
    auto& servers = Access::servers(state);
    if (auto found = servers.find(context->port); found != servers.end() && found->second.serial == serial) {
      found->second.task.detach();  // this task is ending; the handle must not cancel it
      servers.erase(found);
    }
  }
  std::lock_guard lock(Access::active_mutex(state));
  if (Access::active_port(state) == context->port) Access::active_port(state).reset();
}

// Stops the active server and waits for its task; the caller holds the start-stop lock.
async::Task<void> stop_active(CallbackServerState& state) {
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(Access::active_mutex(state));
    port = std::exchange(Access::active_port(state), std::nullopt);
  }
  if (!port) co_return;
  std::optional<CallbackServerState::Server> server;
  {
    std::lock_guard lock(Access::servers_mutex(state));
    auto& servers = Access::servers(state);
    auto found = servers.find(*port);
    if (found == servers.end()) co_return;
    server.emplace(std::move(found->second));
    servers.erase(found);
  }
  server->shutdown.notify_one();
  (void)co_await server->task.join();
  base::log::info(kTarget, "callback_server_stopped", {{"port", *port}});
}

std::string unknown_scheme_error() {
  std::string text = "scheme must be one of the app's link schemes:";
  for (auto scheme : kAppLinkSchemes) (text += ' ') += scheme;
  return text;
}

}  // namespace

std::optional<std::uint16_t> CallbackServerState::active_port() const {
  std::lock_guard lock(active_mutex_);
  return active_port_;
}

void CallbackServerState::signal_all() const {
  std::lock_guard lock(servers_mutex_);
  for (const auto& [port, server] : servers_) server.shutdown.notify_one();
}

std::size_t CallbackServerState::server_count() const {
  std::lock_guard lock(servers_mutex_);
  return servers_.size();
}

std::expected<DeepLink, LinkParseError> callback_request_to_link(std::string_view path, std::string_view query) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string text = "local://";
  text += path;
  if (!query.empty()) {
    text += '?';
    text += query;
  }
  return parse_deep_link(text);
}

async::Task<std::expected<std::uint16_t, std::string>> start_callback_server(host::AppHandle app, std::string scheme,
                                                                             std::string flow_state,
                                                                             std::optional<std::uint16_t> port) {
  // Refused like bad arguments: the active server is left alone.
  if (!is_app_link_scheme(scheme)) co_return std::unexpected(unknown_scheme_error());
  if (!is_valid_flow_state(flow_state)) co_return std::unexpected(std::string(kBadFlowState));
  auto& state = app.state<CallbackServerState>();
  auto guard = co_await Access::start_stop(state).lock();
  co_await stop_active(state);
  auto& flow = app.state<SignInFlow>();
  flow.end();

  auto executor = co_await net::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port.value_or(0));
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) co_return std::unexpected("failed to bind: " + error.message());
  const auto local = acceptor.local_endpoint(error);
  if (error) co_return std::unexpected("failed to get addr: " + error.message());
  const auto bound = local.port();

  flow.begin(flow_state);
  auto context =
      std::make_shared<ServerContext>(ServerContext{app, async::Notify{}, std::move(scheme), std::move(flow_state), bound});
  const auto serial = Access::next_serial(state);
  auto shutdown = context->shutdown;
  auto task = async::spawn(run_callback_server(std::move(acceptor), std::move(context), serial));
  base::log::info(kTarget, "callback_server_started", {{"port", bound}});
  {
    std::lock_guard lock(Access::servers_mutex(state));
    auto& entry = Access::servers(state)[bound];
    entry.task.detach();  // an entry left under this port runs on by itself
    entry = CallbackServerState::Server{serial, shutdown, std::move(task)};
  }
  {
    std::lock_guard lock(Access::active_mutex(state));
    Access::active_port(state) = bound;
  }
  co_return bound;
}

async::Task<void> stop_callback_server(host::AppHandle app) {
  auto& state = app.state<CallbackServerState>();
  auto guard = co_await Access::start_stop(state).lock();
  app.state<SignInFlow>().end();
  co_await stop_active(state);
}

}  // namespace deeplink2_plugin
