#pragma once
// The application's set-up hook, run once on the main thread when the event loop has started.
#include "supervisor/root_supervisor.hpp"

#include <async/task.hpp>
#include <db-core/db.hpp>
#include <host/app.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>

namespace brevanto {

struct DockTrayVisibility {
  bool show_app_in_dock = true;
  bool show_tray_icon = true;
  bool operator==(const DockTrayVisibility&) const = default;
};

// The booleans "show_app_in_dock" and "show_tray_icon" of the object "general" in settings.json of
// the global base directory `base`; each true unless the file says false (a missing or unreadable
// file, bad JSON or another type: true).
DockTrayVisibility read_dock_tray_visibility(const std::filesystem::path& base);
// The same for the base directory of the settings plugin's start-up snapshot; both true without one.
DockTrayVisibility read_dock_tray_visibility(const host::AppHandle& app);

// The tray's side of the hook: building the tray icon and its menu on the main thread (the result
// goes into the one-slot promise), and the handler of every menu click.
using TrayMenuResult = std::expected<void, host::Error>;
struct TrayHooks {
  std::function<void(host::AppHandle, std::promise<TrayMenuResult>)> create_tray_menu;
  host::MenuEventHandler handle_tray_menu_event;
};

struct SetupInputs {
  std::optional<db_core::Db> db;
  std::optional<RootSupervisorHandle> root_supervisor;
  // Logs its own warning when the facility cannot be had; never fails.
  std::function<void(host::AppHandle)> setup_global_shortcuts;
  // Absent while the application has no tray.
  std::optional<TrayHooks> tray;
  std::function<async::Task<void>(host::AppHandle, db_core::Db)> start_search_index_feeding;
};

// In order: global shortcuts; the URL schemes registered with the desktop (a failure is the warning
// "failed to register deep link handlers"); the dock flag of the window manager, when it has one;
// the tray menu when the settings show the tray icon (a failure is the warning "failed to create
// tray menu during startup"); the tray's menu-event handler; the root supervisor's watch when there
// is a root supervisor; the search-index feeding. Nothing waits for the tasks it starts. Never fails.
host::SetupHook make_setup_hook(SetupInputs inputs);

}  // namespace brevanto
