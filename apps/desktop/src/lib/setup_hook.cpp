#include "lib/setup_hook.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <host/stock.hpp>
#include <settings-plugin/document.hpp>

namespace brevanto {

DockTrayVisibility read_dock_tray_visibility(const std::filesystem::path& base) {
  return {.show_app_in_dock = settings_plugin::read_settings_flag(base, "general", "show_app_in_dock", true),
          .show_tray_icon = settings_plugin::read_settings_flag(base, "general", "show_tray_icon", true)};
}

host::SetupHook make_setup_hook(std::optional<db_core::Db> /*db*/, std::optional<RootSupervisorHandle> root_supervisor) {
  return [root_supervisor = std::move(root_supervisor)](host::AppHandle app) -> std::expected<void, host::Error> {
    if (auto registered = app.state<host::stock::DeepLink>().register_all(app); !registered)
      base::log::warn("corvane_desktop_lib", "failed to register deep link handlers",
                      {{"message", "failed to register deep link handlers"}, {"error", registered.error().to_string()}});

    if (root_supervisor) {
      auto watch = watch_root_supervisor(root_supervisor->join_handle, root_supervisor->stop_requested, app_restart_host(app));
      async::spawn(app.executor(), std::move(watch)).detach();
    }
    return {};
  };
}

}  // namespace brevanto
