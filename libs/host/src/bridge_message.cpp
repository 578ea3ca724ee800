#include "bridge_message.hpp"

#include <json/detail/text_source.hpp>

namespace host {

namespace {

constexpr int kEnvelopeLevels = 2;  // the message object and its args object

}  // namespace

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  json::ReadOptions options;
  options.nesting_limit += kEnvelopeLevels;
  json::detail::TextSource source(text, options);
  BridgeMessage message;
  message.args.kind = json::Content::Kind::map;
  std::optional<std::string> type;
  std::optional<std::string> cmd;
  bool has_id = false;
  bool has_args = false;
  std::string repeated;
  bool is_object = false;

  auto note = [&](bool& seen, std::string_view key) {
    if (seen && repeated.empty()) repeated = key;
    seen = true;
  };
  bool type_is_string = true;
  bool cmd_is_string = true;
  auto on_map = [&](auto& map) {
    is_object = true;
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!map.next_key(key, has)) return false;
      if (!has) return true;
      const std::string name(key);
      if (name != "type" && name != "id" && name != "cmd" && name != "args") {
        if (!map.skip_value()) return false;
        continue;
      }
      json::Content value;
      if (!map.value() || !source.read_content(value)) return false;
      if (name == "id") {
        note(has_id, name);
        const bool positive = value.kind == json::Content::Kind::number &&
                              value.number.kind == json::detail::Number::Kind::unsigned_integer &&
                              value.number.unsigned_value > 0;
        if (!positive || repeated == "id") {
          message.id.reset();
        } else {
          message.id = value.number.unsigned_value;
        }
      } else if (name == "args") {
        note(has_args, name);
        message.args = std::move(value);
      } else {
        auto& slot = name == "type" ? type : cmd;
        auto& is_string = name == "type" ? type_is_string : cmd_is_string;
        bool seen = slot.has_value();
        note(seen, name);
        is_string = value.kind == json::Content::Kind::string;
        slot = is_string ? std::move(value.string) : std::string();
      }
    }
  };
  auto on_seq = [&](auto&) { return false; };
  const bool ok = source.read_struct("a bridge message", on_seq, on_map) && source.finish();
  if (!is_object) return std::nullopt;
  if (repeated == "id") message.id.reset();
  if (!ok) {
    message.error = "invalid message: " + source.take_error().to_string();
  } else if (!repeated.empty()) {
    message.error = "invalid message: duplicate field `" + repeated + "`";
  } else if (!type || !type_is_string) {
    message.error = R"(invalid message: `type` must be the string "invoke")";
  } else if (*type != "invoke") {
    message.error = "invalid message: unknown type `" + *type + "`";
  } else if (!cmd || !cmd_is_string) {
    message.error = "invoke message without a command name";
  } else {
    message.cmd = std::move(*cmd);
  }
  return message;
}

}  // namespace host
