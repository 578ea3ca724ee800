#pragma once
// Per-window permissions. Every plugin command may have a pair of identifiers, "allow-<command>" and
// "deny-<command>" with hyphens for underscores (for "window_show": "allow-window-show"). A window may
// call a plugin command when one of its grants holds "<plugin>:allow-<command>" (or "<plugin>:allow-*",
// every command of the plugin) and none holds "<plugin>:deny-<command>". A command whose plugin
// declares no such identifier has no permission entry: every window may call it, unless the tables
// say `grants_required`, and then only a window granted it may. The app's bare commands follow the
// same rules with identifiers that name no plugin: "allow-get-env", "deny-get-env", "allow-*" (their
// declarations under the plugin name ""). With `grants_required`, a window command (one that acts on
// another window, as the windows plugin's do) may also act only on the windows `window_targets`
// names for the caller; see may_target.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class CallArgs;

// An argument that a window's calls must hold as its own: the string value of `key` equal to the part of
// the window's label after its pattern's "*" (the note id of "note-<id>" under "note-*"). `refusal` is
// the text a page gets otherwise.
struct OwnArgument {
  std::string key;
  std::string refusal;
};

struct PermissionTables {
  // plugin name -> identifiers it declares ("allow-window-show", "deny-window-show", ...)
  std::map<std::string, std::set<std::string>, std::less<>> declared;
  // window label pattern -> granted identifiers ("windows:allow-window-show"). A pattern is a label,
  // or a prefix followed by "*" ("note-*"), or "*" for every window.
  std::map<std::string, std::set<std::string>, std::less<>> granted;
  // When set, a command no grant names is refused, declared or not.
  bool grants_required = false;
  // window label pattern -> the windows whose window commands its pages may call: label patterns, and
  // kSelfTarget for the calling window itself.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> window_targets;
  // window label pattern -> the events its pages may emit, by the name listeners use
  // ("plugin:windows:floating-bar-stop"); see host/page_emit.hpp. No entry: the window emits nothing.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> emits;
  // window label pattern ending in "*" -> addressed command ("plugin:fs-sync|audio_delete") -> the
  // argument that must name the window's own object; see own_argument_refusal.
  std::map<std::string, std::map<std::string, OwnArgument, std::less<>>, std::less<>> own_arguments;
};

// In `window_targets`: the calling window.
inline constexpr std::string_view kSelfTarget = "self";

// "window_show" -> "window-show"
std::string permission_name(std::string_view command);

// Declares "allow-<command>" and "deny-<command>" of `plugin` for each of `commands` and grants the
// windows matching `label` every "<plugin>:allow-<command>".
void grant_commands(PermissionTables& tables, std::string_view plugin, const std::vector<std::string>& commands,
                    std::string_view label);

// Whether the window `label` may call `command` of `plugin` (an empty plugin: a bare app command).
bool is_allowed(const PermissionTables& tables, std::string_view label, std::string_view plugin,
                std::string_view command);

// Whether a window command called from window `caller` may act on window `target`: always without
// `grants_required`; with it, when some pattern matching `caller` names `target` (or kSelfTarget, and
// the target is the caller).
bool may_target(const PermissionTables& tables, std::string_view caller, std::string_view target);

// Whether the pages of window `label` may emit `event`: some pattern matching the label grants it.
bool may_emit(const PermissionTables& tables, std::string_view label, std::string_view event);

// For a command that `own_arguments` names for a pattern matching `label`: the refusal when the call's
// argument is absent, repeated, not a string, or not the label's own part; none when the call may go on
// (and for every command no entry names). Checked by the bridge after the grants, before the command.
std::optional<std::string> own_argument_refusal(const PermissionTables& tables, std::string_view label,
                                                std::string_view addressed, const CallArgs& args);

}  // namespace host
