#pragma once
// The session acknowledgement some providers send before they take audio. The initial message (if
// still waiting) goes out first; then the first text frame decides: the value at `field` (a JSON
// pointer when it begins with "/", else a top-level member) must be the string `expected`. Pings are
// answered, binary frames and pongs skipped. The caller bounds the wait (10 s).
#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "ws-client/error.hpp"
#include "ws-client/socket.hpp"

namespace ws_client {

inline constexpr std::chrono::seconds session_ack_timeout{10};

async::Task<std::expected<void, WsClientError>> await_session_ack(WsSink& sink, WsSource& source,
                                                                   std::optional<Message>& initial_message,
                                                                   std::string field, std::string expected);

// await_session_ack under the 10 s deadline, counted from the start; past it the connection is dropped
// and the result is Timeout. An acknowledgement ready at the deadline wins.
async::Task<std::expected<void, WsClientError>> acknowledge_session(WsSink& sink, WsSource& source,
                                                                     std::optional<Message>& initial_message,
                                                                     std::string field, std::string expected);

// The decision on one text frame: success, or the InvalidRequest/ParseError it gives.
std::expected<void, WsClientError> check_session_ack(std::string_view text, std::string_view field,
                                                     std::string_view expected);

}  // namespace ws_client
