#include "ws-client/session_ack.hpp"

#include "async/clock.hpp"
#include "async/select.hpp"

namespace ws_client {
namespace {

WsClientError invalid(std::string text) { return {WsClientError::InvalidRequest{std::move(text)}}; }

// The deadline drops the connection, so a pending read ends at once.
async::Task<void> abort_after(WsSink& sink, std::chrono::nanoseconds limit) {
  co_await async::sleep(limit);
  sink.abort();
}

}  // namespace

async::Task<std::expected<void, WsClientError>> await_session_ack(WsSink& sink, WsSource& source,
                                                                   std::optional<Message>& initial_message,
                                                                   std::string field, std::string expected) {
  if (initial_message) {
    Message first = std::move(*initial_message);
    initial_message.reset();
    auto sent = co_await sink.send(std::move(first));
    if (!sent) co_return std::unexpected(WsClientError{WsClientError::Connection{std::move(sent.error())}});
  }
  for (;;) {
    auto event = co_await source.next();
    if (event.kind == ReadEvent::Kind::end) co_return std::unexpected(invalid("connection closed before session acknowledgement"));
    if (event.kind == ReadEvent::Kind::error) {
      co_return std::unexpected(WsClientError{WsClientError::Connection{std::move(event.error)}});
    }
    auto& message = event.message;
    switch (message.kind) {
      case Message::Kind::close: co_return std::unexpected(invalid("connection closed before session acknowledgement"));
      case Message::Kind::ping: {
        auto pong = Message::pong(std::move(message.payload));
        auto sent = co_await sink.send(std::move(pong));
        if (!sent) co_return std::unexpected(WsClientError{WsClientError::Connection{std::move(sent.error())}});
        break;
      }
      case Message::Kind::text: co_return check_session_ack(message.payload, field, expected);
      default: break;
    }
  }
}

async::Task<std::expected<void, WsClientError>> acknowledge_session(WsSink& sink, WsSource& source,
                                                                     std::optional<Message>& initial_message,
                                                                     std::string field, std::string expected) {
  auto deadline = abort_after(sink, session_ack_timeout);
  auto outcome = co_await async::select(
      await_session_ack(sink, source, initial_message, std::move(field), std::move(expected)), std::move(deadline));
  if (outcome.index() == 1) co_return std::unexpected(WsClientError{WsClientError::Timeout{}});
  co_return std::get<0>(std::move(outcome));
}

}  // namespace ws_client
