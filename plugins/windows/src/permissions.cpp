#include "internal.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace windows_plugin {

namespace {

constexpr std::array<std::string_view, 14> kWindowCommands = {
    "window_show",       "window_hide",          "window_destroy",           "window_navigate",
    "window_emit_navigate", "window_is_exists",  "window_is_occluded",       "webview_health_ack",
    "webview_health_ready", "window_set_frame_animated", "window_save_frame", "window_restore_frame_animated",
    "window_expand_width", "window_restore_width"};
constexpr std::array<std::string_view, 11> kOtherCommands = {
    "set_show_app_in_dock", "floating_bar_show", "floating_bar_hide", "floating_bar_update",
    "floating_bar_update_amplitude", "floating_bar_fit_content", "floating_bar_current_state", "live_caption_show",
    "live_caption_hide", "live_caption_update", "live_caption_current_state"};
constexpr std::array<std::string_view, 4> kFloatingBarCommands = {"floating_bar_current_state", "floating_bar_fit_content",
                                                                  "webview_health_ack", "webview_health_ready"};
// Moves the calling window: only the undecorated floating bar needs it.
constexpr std::string_view kFloatingBarDrag = "window_begin_move_drag";

void grant(host::PermissionTables& tables, const std::string& pattern, std::string_view command) {
  tables.granted[pattern].insert("windows:allow-" + host::permission_name(command));
}

}  // namespace

void add_windows_permissions(host::PermissionTables& tables) {
  auto& declared = tables.declared["windows"];
  for (const auto& list : {std::span<const std::string_view>(kWindowCommands), std::span<const std::string_view>(kOtherCommands)})
    for (auto command : list) {
      declared.insert("allow-" + host::permission_name(command));
      declared.insert("deny-" + host::permission_name(command));
      grant(tables, "main", command);
    }
  for (auto command : kWindowCommands) {
    grant(tables, "composer", command);
    grant(tables, "note-*", command);
  }
  for (auto command : kFloatingBarCommands) grant(tables, "floating-bar", command);
  declared.insert("allow-" + host::permission_name(kFloatingBarDrag));
  declared.insert("deny-" + host::permission_name(kFloatingBarDrag));
  grant(tables, "floating-bar", kFloatingBarDrag);
  // The main window acts on every window; a composer or note window only on itself.
  tables.window_targets["main"].insert("*");
  tables.window_targets["composer"].insert(std::string(host::kSelfTarget));
  tables.window_targets["note-*"].insert(std::string(host::kSelfTarget));
}

std::expected<void, WindowsPluginError> may_act_on(const host::Call& call, const AppWindow& window) {
  if (host::may_target(call.app.permissions(), call.window_label(), app_window_label(window))) return {};
  return std::unexpected(WindowsPluginError(host::Error("Command " + call.addressed + " not allowed by ACL")));
}

}  // namespace windows_plugin
