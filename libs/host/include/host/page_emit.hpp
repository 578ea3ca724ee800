#pragma once
// Events emitted by pages. A page emits through the built-in command "plugin:event|emit", with the
// arguments `event` (the name listeners use, e.g. "plugin:windows:floating-bar-stop"), `payload` (any
// JSON; absent means null) and `target` (a window label; absent or null: every window). The event
// reaches pages exactly as an event the back end emits (AppHandle::emit / emit_to).
//
// The command needs no command grant; the event does: a window emits only the events that
// PermissionTables::emits grants it, whatever `grants_required` says, and anything else is refused
// with "Event <event> not allowed by ACL". The name is checked first (is_valid_event_name), the
// payload's JSON text may hold at most kMaxEmittedPayloadBytes, and a target with no window is
// refused with "window not found: <label>".
#include <cstddef>
#include <string_view>

namespace host {

inline constexpr std::string_view kPageEmitCommand = "plugin:event|emit";
inline constexpr std::size_t kMaxEventNameLength = 128;
inline constexpr std::size_t kMaxEmittedPayloadBytes = 64 * 1024;

// 1 to kMaxEventNameLength characters, each an ASCII letter or digit or one of "-", "_", ":", "/".
bool is_valid_event_name(std::string_view name);

}  // namespace host
