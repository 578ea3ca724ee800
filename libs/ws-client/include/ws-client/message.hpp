#pragma once
// One websocket message as the socket client sends or receives it.
#include <string>
#include <utility>

namespace ws_client {

struct Message {
  enum class Kind { text, binary, ping, pong, close, frame };
  Kind kind = Kind::text;
  std::string payload;

  static Message text(std::string payload) { return {Kind::text, std::move(payload)}; }
  static Message binary(std::string payload) { return {Kind::binary, std::move(payload)}; }
  static Message ping(std::string payload = {}) { return {Kind::ping, std::move(payload)}; }
  bool operator==(const Message&) const = default;
};

}  // namespace ws_client
