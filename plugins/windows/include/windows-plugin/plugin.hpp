#pragma once
// The window manager: the "windows" plugin. It builds the main, composer and note windows and the
// floating bar, shows, hides, places and destroys them, remembers and pins frames, widens windows,
// relays the overlays' state, and turns a close of the main window into hiding it. The front end
// reaches it through 24 commands "plugin:windows|<command>"; the rest of the back end through the
// operations below.
#include "windows-plugin/app_window.hpp"
#include "windows-plugin/error.hpp"
#include "windows-plugin/records.hpp"
#include "windows-plugin/show_app_in_dock.hpp"
#include "windows-plugin/states.hpp"

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace windows_plugin {

// The plugin, with its set-up, web-view-ready (page load) and run-event hooks.
host::Plugin windows_plugin_init();

// Where the usage-analytics subsystem takes "show_main_window": managed state it places; without it
// the event is not recorded.
struct ShowAnalytics {
  std::function<void(const host::AppHandle&, const std::string& event)> enqueue;
};

// --- operations for the back end (any thread) ---

// Shows (building main or note when missing), places, focuses and announces a window.
std::expected<host::Window, WindowsPluginError> app_window_show(const host::AppHandle& app, const AppWindow& kind);
// Shows, places, focuses and announces the window of `kind` only when it exists (builds none); false
// when it does not.
std::expected<bool, WindowsPluginError> app_window_show_existing(const host::AppHandle& app, const AppWindow& kind);
std::expected<void, WindowsPluginError> app_window_hide(const host::AppHandle& app, const AppWindow& kind);
std::expected<void, WindowsPluginError> app_window_destroy(const host::AppHandle& app, const AppWindow& kind);
bool app_window_exists(const host::AppHandle& app, const AppWindow& kind);
// Sends the window's web view to `path` (path and query of the app's own address).
std::expected<void, WindowsPluginError> app_window_navigate(const host::AppHandle& app, const AppWindow& kind,
                                                            std::string path);
// Asks the window's front end to route itself ("plugin:windows:navigate" to that window).
std::expected<void, WindowsPluginError> app_window_emit_navigate(const host::AppHandle& app, const AppWindow& kind,
                                                                 Navigate event);
// Sends "open-tab" with `event` to the window of `kind`; fails with the framework's error (a window
// that does not exist: "window not found: <label>").
std::expected<void, WindowsPluginError> app_window_emit_open_tab(const host::AppHandle& app, const AppWindow& kind,
                                                                 const OpenTab& event);
// Drops every per-window record of a label.
void clear_window_state(const host::AppHandle& app, const std::string& label);
// Puts a saved frame back (and maximizes when it was); clears always-on-top of the main window.
async::Task<std::expected<void, WindowsPluginError>> restore_saved_frame(host::AppHandle app, AppWindow kind,
                                                                         std::optional<SavedFrame> saved);
// Moves the main window back into reach when its title band shows on no work area.
void recenter_main_window(const AppWindow& kind, const host::AppHandle& app, const host::Window& window);

// The application-wide window-event handler (Builder::on_window_event).
void on_app_window_event(host::AppHandle app, host::WindowEvent& event);

// The overlays' hide operations (also used by the window-event handler).
std::expected<void, WindowsPluginError> floating_bar_hide(const host::AppHandle& app);
std::expected<void, WindowsPluginError> hide_live_caption_window(const host::AppHandle& app);

}  // namespace windows_plugin

#include <host/permissions.hpp>

namespace windows_plugin {

// Enters the 24 commands' "allow-"/"deny-" pairs and what each window's pages call: the main window
// all of them, composer and note windows the window commands, the floating bar its own state and the
// health answers. The window commands of the main window act on every window, those of a composer or
// note window only on that window itself (PermissionTables::window_targets).
void add_windows_permissions(host::PermissionTables& tables);

}  // namespace windows_plugin
