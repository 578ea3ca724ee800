#pragma once
// The application: managed state, the plugins in their fixed order, the app's commands and hooks.
#include "supervisor/root_supervisor.hpp"

#include "rezavoviv_env.hpp"

#include <db-core/db.hpp>
#include <db-plugin/library_problem.hpp>
#include <host/app.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brevanto {

struct AppInputs {
  std::string identifier;  // the bundle identifier; decides where the plugins keep their files
  std::optional<db_core::Db> db;
  db_plugin::LibraryFile library;  // the file `db` holds
  std::optional<RootSupervisorHandle> root_supervisor;
  std::optional<RezavovivRuntimeConfig> rezavoviv_config;  // from the environment, when it sets one
};

// The registered plugins, in registration order.
std::vector<host::Plugin> app_plugins(const AppInputs& inputs);

// The URL scheme of the build's links: "corvane", or "corvane-<channel>" for the other channels.
std::string deep_link_scheme(std::string_view identifier);

host::Builder build_app(AppInputs inputs);

// The window-event handler: the window manager's, except that closing the main window while no tray
// icon is shown (no tray host on the session bus, the icon switched off, or no tray at all) quits
// through the exit handshake instead of hiding a window that nothing could bring back. A close that
// hid it into the tray is told once (`tray_plugin::tell_closed_into_tray`).
void on_main_window_close(host::AppHandle app, host::WindowEvent& event);

}  // namespace brevanto
