#include "lib/setup_hook.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <fs-sync-plugin/plugin.hpp>
#include <host/stock.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <windows-plugin/show_app_in_dock.hpp>

namespace brevanto {

namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib";

void warn(std::string_view message, const std::string& error) {
  base::log::warn(kTarget, message, {{"message", std::string(message)}, {"error", error}});
}

// Runs the tray's builder on the main thread (at once: the hook is there already) and waits for what
// it hands back.
TrayMenuResult create_tray_menu(const host::AppHandle& app, const TrayHooks& tray) {
  std::promise<TrayMenuResult> slot;
  auto result = slot.get_future();
  auto dispatched = app.run_on_main_thread(
      [app, create = tray.create_tray_menu, slot = std::make_shared<std::promise<TrayMenuResult>>(std::move(slot))] {
        create(app, std::move(*slot));
      });
  if (!dispatched) return std::unexpected(dispatched.error());
  try {
    return result.get();
  } catch (const std::future_error& error) {
    return std::unexpected(host::Error(std::string("the tray menu's result was not handed back: ") + error.what()));
  }
}

}  // namespace

DockTrayVisibility read_dock_tray_visibility(const std::filesystem::path& base) {
  return {.show_app_in_dock = settings_plugin::read_settings_flag(base, "general", "show_app_in_dock", true),
          .show_tray_icon = settings_plugin::read_settings_flag(base, "general", "show_tray_icon", true)};
}

DockTrayVisibility read_dock_tray_visibility(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  return snapshot ? read_dock_tray_visibility(snapshot->base) : DockTrayVisibility{};
}

host::SetupHook make_setup_hook(SetupInputs inputs) {
  return [inputs = std::move(inputs)](host::AppHandle app) -> std::expected<void, host::Error> {
    if (inputs.setup_global_shortcuts) inputs.setup_global_shortcuts(app);
    // Events need no registration here: the bridge delivers any event by name.

    if (auto registered = app.state<host::stock::DeepLink>().register_all(app); !registered)
      warn("failed to register deep link handlers", registered.error().to_string());

    const auto visibility = read_dock_tray_visibility(app);
    if (auto dock = app.try_state<windows_plugin::ShowAppInDock>()) dock->value.exchange(visibility.show_app_in_dock);

    if (inputs.tray) {
      if (visibility.show_tray_icon)
        if (auto created = create_tray_menu(app, *inputs.tray); !created)
          warn("failed to create tray menu during startup", created.error().to_string());
      app.on_menu_event(inputs.tray->handle_tray_menu_event);
    }

    if (inputs.root_supervisor) {
      auto watch = watch_root_supervisor(inputs.root_supervisor->join_handle, inputs.root_supervisor->stop_requested,
                                         app_restart_host(app));
      async::spawn(app.executor(), std::move(watch)).detach();
    }
    fs_sync_plugin::remove_interrupted_imports(app);
    if (inputs.db && inputs.start_search_index_feeding)
      async::spawn(app.executor(), inputs.start_search_index_feeding(app, *inputs.db)).detach();
    return {};
  };
}

}  // namespace brevanto
