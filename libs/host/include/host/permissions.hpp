#pragma once
// Per-window permissions. Every plugin command may have a pair of identifiers, "allow-<command>" and
// "deny-<command>" with hyphens for underscores (for "window_show": "allow-window-show"). A command
// whose plugin declares no such identifier has no permission entry and every window may call it (the
// app's bare commands are always so). Otherwise a window may call it when one of its grants holds
// "<plugin>:allow-<command>" and none holds "<plugin>:deny-<command>".
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace host {

struct PermissionTables {
  // plugin name -> identifiers it declares ("allow-window-show", "deny-window-show", ...)
  std::map<std::string, std::set<std::string>, std::less<>> declared;
  // window label pattern -> granted identifiers ("windows:allow-window-show"). A pattern is a label,
  // or a prefix followed by "*" ("note-*"), or "*" for every window.
  std::map<std::string, std::set<std::string>, std::less<>> granted;
};

// "window_show" -> "window-show"
std::string permission_name(std::string_view command);

// Whether the window `label` may call `command` of `plugin` (an empty plugin: a bare app command).
bool is_allowed(const PermissionTables& tables, std::string_view label, std::string_view plugin,
                std::string_view command);

}  // namespace host
