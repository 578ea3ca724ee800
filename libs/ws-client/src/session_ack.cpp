#include "ws-client/session_ack.hpp"

#include <nlohmann/json.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"

namespace ws_client {
namespace {

WsClientError invalid(std::string text) { return {WsClientError::InvalidRequest{std::move(text)}}; }

const nlohmann::json* lookup(const nlohmann::json& value, std::string_view field) {
  if (!field.empty() && field.front() == '/') {
    try {
      const nlohmann::json::json_pointer pointer{std::string(field)};
      return value.contains(pointer) ? &value.at(pointer) : nullptr;
    } catch (const nlohmann::json::exception&) {
      return nullptr;
    }
  }
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(field));
  return it == value.end() ? nullptr : &*it;
}

// The deadline drops the connection, so a pending read ends at once.
async::Task<void> abort_after(WsSink& sink, std::chrono::nanoseconds limit) {
  co_await async::sleep(limit);
  sink.abort();
}

}  // namespace

std::expected<void, WsClientError> check_session_ack(std::string_view text, std::string_view field,
                                                     std::string_view expected) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(WsClientError{WsClientError::ParseError{"invalid session acknowledgement"}});
  if (const auto* found = lookup(value, field); found && found->is_string() && found->get_ref<const std::string&>() == expected) {
    return {};
  }
  std::string code = "unexpected acknowledgement";
  if (const auto* error_code = lookup(value, "/error/code"); error_code && error_code->is_string()) {
    code = error_code->get<std::string>();
  }
  return std::unexpected(invalid("session configuration rejected: " + code));
}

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
