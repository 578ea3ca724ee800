#include "page_emit.hpp"

#include "host/args.hpp"
#include "host/page_emit.hpp"
#include "messages.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace host {

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameLength) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '/';
  });
}

void page_emit(const Call& call, const PermissionTables& tables) {
  auto reject_arg = [&](std::string_view key, std::string_view reason) {
    call.responder.reject(invalid_args_text(key, call.command, reason));
  };
  auto event = read_arg<std::string>(call, "event");
  if (!event) return reject_arg("event", event.error());
  auto target = read_arg<std::optional<std::string>>(call, "target");
  if (!target) return reject_arg("target", target.error());
  if (!is_valid_event_name(*event))
    return reject_arg("event", "invalid event name " + messages::dump(nlohmann::json(*event)) +
                                   ": 1 to 128 characters of ASCII letters, digits, \"-\", \"_\", \":\" and \"/\"");
  if (!may_emit(tables, call.window_label(), *event)) return call.responder.reject("Event " + *event + " not allowed by ACL");

  bool repeated = false;
  const json::Content* payload = call.args.find("payload", repeated);
  if (repeated) return reject_arg("payload", duplicate_key_reason("payload"));
  auto text = payload ? messages::dump(json::to_value(*payload)) : std::string("null");
  if (text.size() > kMaxEmittedPayloadBytes)
    return reject_arg("payload", "the payload is " + std::to_string(text.size()) + " bytes of JSON; at most " +
                                     std::to_string(kMaxEmittedPayloadBytes) + " may be emitted");

  if (*target) {
    if (auto sent = call.app.emit_text_to(**target, *event, std::move(text)); !sent)
      return call.responder.reject(sent.error().to_string());
  } else {
    call.app.emit_text(*event, std::move(text));
  }
  call.responder.resolve(nullptr);
}

}  // namespace host
