#include "lib/setup_hook.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <host/stock.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace brevanto {

DockTrayVisibility read_dock_tray_visibility(const std::filesystem::path& settings_file) {
  DockTrayVisibility visibility;
  std::ifstream file(settings_file, std::ios::binary);
  if (!file) return visibility;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto settings = nlohmann::json::parse(text, nullptr, false);
  if (!settings.is_object() || !settings.contains("general") || !settings["general"].is_object()) return visibility;
  const auto& general = settings["general"];
  auto flag = [&](const char* key) { return !general.contains(key) || !general[key].is_boolean() || general[key].get<bool>(); };
  visibility.show_app_in_dock = flag("show_app_in_dock");
  visibility.show_tray_icon = flag("show_tray_icon");
  return visibility;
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
