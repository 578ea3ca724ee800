#pragma once
// The application's set-up hook, run once on the main thread when the event loop has started.
#include "supervisor/root_supervisor.hpp"

#include <db-core/db.hpp>
#include <host/app.hpp>

#include <filesystem>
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

// Registers the URL schemes with the desktop (a failure is the warning "failed to register deep link
// handlers") and starts the root supervisor's watch when there is a root supervisor. Never fails.
host::SetupHook make_setup_hook(std::optional<db_core::Db> db, std::optional<RootSupervisorHandle> root_supervisor);

}  // namespace brevanto
