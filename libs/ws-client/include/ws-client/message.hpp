#pragma once
// One websocket message as the socket client sends or receives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ws_client {

struct CloseFrame {
  std::uint16_t code = 1000;
  std::string reason;
  bool operator==(const CloseFrame&) const = default;
};

struct Message {
  enum class Kind { text, binary, ping, pong, close, frame };
  Kind kind = Kind::text;
  std::string payload;
  std::optional<CloseFrame> close_frame;  // close only; absent for a close without payload

  static Message text(std::string payload) { return {Kind::text, std::move(payload), {}}; }
  static Message binary(std::string payload) { return {Kind::binary, std::move(payload), {}}; }
  static Message ping(std::string payload = {}) { return {Kind::ping, std::move(payload), {}}; }
  static Message pong(std::string payload = {}) { return {Kind::pong, std::move(payload), {}}; }
  static Message close(std::optional<CloseFrame> frame = std::nullopt) { return {Kind::close, {}, std::move(frame)}; }
  bool operator==(const Message&) const = default;
};

// The payloads of messages sent at a steady rate (audio): the socket gives a sent binary message's
// payload back, and the next message is built in it, so that a stream of sends allocates nothing. Payloads
// over 64 KiB are let go of (at most 4 MiB kept).
std::string take_payload_buffer();
void give_back_payload(std::string payload);
// A binary message holding a copy of `bytes`, in a payload taken from the ones given back.
Message binary_message_of(std::string_view bytes);

}  // namespace ws_client
