#pragma once
// The two halves of an open websocket. The send loop owns the sink, the response stream the source;
// the socket client gives both over one Beast connection, tests give scripted ones.
#include <expected>

#include "async/core.hpp"
#include "ws-client/error.hpp"
#include "ws-client/message.hpp"

namespace ws_client {

// What one read of the socket gives: a message, a read error (after which the source has ended), or
// the end of the message sequence (also what follows a close message).
struct ReadEvent {
  enum class Kind { message, error, end };
  Kind kind = Kind::end;
  Message message;
  TransportError error;

  static ReadEvent of(Message m) { return {Kind::message, std::move(m), {}}; }
  static ReadEvent failed(TransportError e) { return {Kind::error, {}, std::move(e)}; }
  static ReadEvent ended() { return {}; }
};

class WsSink {
 public:
  virtual ~WsSink() = default;
  // Hands the message over and flushes it. Cancelling the wait abandons the send.
  virtual async::Task<std::expected<void, TransportError>> send(Message message) = 0;
  // Sends a close frame without code or reason and flushes it.
  virtual async::Task<std::expected<void, TransportError>> close() = 0;
  // Drops the connection at once (no close handshake); pending sends and reads fail. Never waits.
  virtual void abort() = 0;
};

class WsSource {
 public:
  virtual ~WsSource() = default;
  // The next message. Cancelling the wait takes nothing from the socket that a later call would miss
  // only when the source supports it; the response stream cancels a read only once it is ending.
  virtual async::Task<ReadEvent> next() = 0;
};

}  // namespace ws_client
