#include "ws-client/connect.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <limits>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "beast_socket.hpp"
#include "ws-client/redaction.hpp"
#include "ws-client/session_ack.hpp"

namespace ws_client {
namespace {

constexpr std::string_view retry_target = "ws_client::retry";

WsClientError invalid(std::string text) { return {WsClientError::InvalidRequest{std::move(text)}}; }

bool holds_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

async::Task<void> never() {
  async::Notify nobody;
  co_await nobody.notified();
}

// Drops the connection at `deadline` (if any), making the pending connect fail.
async::Task<void> abort_at(detail::Connection& connection, std::optional<async::TimePoint> deadline) {
  if (!deadline) co_await never();
  co_await async::sleep_until(*deadline);
  connection.abort();
}

std::optional<async::TimePoint> deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = async::Clock::global().now();
  if (timeout.count() < 0) return now;
  if (timeout > async::TimePoint::max() - now) return std::nullopt;
  return now + timeout;
}

// The upgrade headers as sent: the host, the caller's headers and sub-protocols, and our user agent
// unless the caller gave one.
HeaderList upgrade_headers(const ConnectionRequest& request) {
  HeaderList headers = request.headers;
  if (!request.subprotocols.empty()) {
    std::string joined;
    for (const auto& protocol : request.subprotocols) joined += (joined.empty() ? "" : ", ") + protocol;
    headers.emplace_back("Sec-WebSocket-Protocol", joined);
  }
  const bool has_agent = std::any_of(headers.begin(), headers.end(),
                                     [](const auto& h) { return boost::beast::iequals(h.first, "user-agent"); });
  if (!has_agent) headers.emplace_back("user-agent", std::string(default_user_agent));
  return headers;
}

std::string request_log_text(const ConnectionRequest& request, const HeaderList& headers) {
  HeaderList shown = headers;
  auto uri = boost::urls::parse_uri(request.uri);
  if (uri) shown.emplace_back("host", std::string(uri->encoded_host_and_port()));
  return redacted_request(request.uri, shown);
}

}  // namespace

async::Task<std::expected<OpenSocket, WsClientError>> connect_once(const ConnectionRequest& request,
                                                                   const RetryPolicy& policy,
                                                                   std::uint64_t attempt,
                                                                   std::uint64_t max_attempts) {
  auto uri = parse_request_uri(request.uri);
  if (!uri) co_return std::unexpected(invalid(uri.error()));
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || holds_line_break_or_nul(name) || holds_line_break_or_nul(value)) {
      co_return std::unexpected(invalid("header holds a line break or NUL"));
    }
  }
  for (const auto& protocol : request.subprotocols) {
    if (holds_line_break_or_nul(protocol)) co_return std::unexpected(invalid("sub-protocol holds a line break or NUL"));
  }
  auto connection = detail::make_beast_connection(co_await boost::asio::this_coro::executor, request.uri,
                                                  request.read_message_limit);
  if (!connection) co_return std::unexpected(invalid(connection.error()));

  HeaderList headers = upgrade_headers(request);
  const std::string logged = request_log_text(request, headers);
  base::log::info(retry_target, "connect_async",
                  {{"attempt", attempt}, {"max_attempts", max_attempts}, {"request", logged}});

  auto& socket = **connection;
  auto outcome = co_await async::select(socket.connect(std::move(headers)),
                                        abort_at(socket, deadline_after(policy.connect_timeout)));
  if (outcome.index() == 1) {
    co_return std::unexpected(WsClientError{WsClientError::ConnectTimeout{attempt, max_attempts}});
  }
  auto& upgrade = std::get<0>(outcome);
  auto secrets = request_secrets(request);
  if (!upgrade) {
    socket.abort();
    redact_transport_error(upgrade.error(), secrets);
    base::log::warn(retry_target, "connect_async_failed",
                    {{"attempt", attempt},
                     {"max_attempts", max_attempts},
                     {"request", logged},
                     {"error", describe_transport_error(upgrade.error())}});
    co_return std::unexpected(classify_connect_failure(upgrade.error(), attempt, max_attempts));
  }
  co_return OpenSocket{*connection, *connection, std::move(*upgrade), std::move(secrets)};
}

async::Task<std::expected<OpenSocket, WsClientError>> ws_connect_with_retry(ConnectionRequest request,
                                                                            RetryPolicy policy, OnRetry on_retry) {
  const std::uint64_t max_attempts = policy.max_attempts == 0 ? 1 : policy.max_attempts;
  std::uint64_t attempts = 0;
  if (max_attempts == 1) co_return co_await connect_once(request, policy, ++attempts, max_attempts);
  for (;;) {
    auto result = co_await connect_once(request, policy, ++attempts, max_attempts);
    if (result) co_return result;
    auto& error = result.error();
    if (!is_retryable(error)) co_return result;
    if (attempts >= max_attempts) {
      co_return std::unexpected(WsClientError{
          WsClientError::ConnectRetriesExhausted{retry_after(error), error.to_string(), attempts}});
    }
    std::chrono::nanoseconds wait = policy.retry_delay;
    if (auto seconds = retry_after(error)) wait = std::chrono::seconds(*seconds);
    const auto delay_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    base::log::warn(retry_target, "ws_connect_retry",
                    {{"message", "ws_connect_retry: " + error.debug_string()},
                     {"attempt", attempts},
                     {"max_attempts", max_attempts},
                     {"delay_ms", delay_ms}});
    if (on_retry) on_retry(RetryNotice{error.to_string(), attempts + 1, max_attempts});
    co_await async::sleep(wait);
  }
}

WsStream start_stream(OpenSocket socket, std::optional<Message> initial_message, std::optional<KeepAlive> keep_alive,
                      std::unique_ptr<OutgoingStream> outgoing) {
  auto [command_tx, command_rx] = async::mpsc_unbounded<FinalizeRequest>();
  auto [error_tx, error_rx] = async::mpsc_unbounded<WsClientError>();
  auto [end_tx, end_rx] = async::oneshot<EndSignal>();
  async::spawn(ws_duplex_loop(std::move(initial_message), std::move(socket.sink), std::move(keep_alive),
                              std::move(error_tx), std::move(outgoing), std::move(command_rx), std::move(end_rx)))
      .detach();
  return WsStream{WsItemStream(std::move(socket.source), std::move(error_rx), std::move(end_tx),
                               std::move(socket.secrets)),
                  WsHandle(std::move(command_tx))};
}

async::Task<std::expected<WsStream, WsClientError>> ws_open_stream(SocketConfig config,
                                                                   std::optional<Message> initial_message,
                                                                   std::unique_ptr<OutgoingStream> outgoing) {
  auto connected = co_await ws_connect_with_retry(config.request, config.retry, config.on_retry);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  if (config.session_ack_value) {
    auto acknowledged = co_await acknowledge_session(*connected->sink, *connected->source, initial_message,
                                                     config.session_ack_field, *config.session_ack_value);
    if (!acknowledged) {
      connected->sink->abort();
      redact_error(acknowledged.error(), connected->secrets);
      co_return std::unexpected(std::move(acknowledged.error()));
    }
  }
  co_return start_stream(std::move(*connected), std::move(initial_message), std::move(config.keep_alive),
                         std::move(outgoing));
}

}  // namespace ws_client
