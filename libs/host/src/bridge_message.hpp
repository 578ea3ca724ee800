#pragma once
// Reading one message from a page by libs/json's rules: syntax, numbers and nesting as for any text
// (an argument may nest as deep as a record may: 127 levels below the message's own two), and the
// members kept in their order with repeated keys, so that an argument's reader can refuse them.
#include <json/read.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct BridgeMessage {
  // The call id, when the message gave a positive integer before anything went wrong.
  std::optional<std::uint64_t> id;
  // What is wrong with the message; empty for a well-formed invoke.
  std::string error;
  std::string cmd;
  json::Content args;  // an empty object when absent
};

// Fails (no message at all) only when the text is not a JSON object.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

}  // namespace host
