#include "state.hpp"
#include "updater2-plugin/tray_updater.hpp"

#include <async/task.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/schema_types.hpp>

HOST_DESCRIBE_WITH(updater2_plugin::UpdateAvailableEvent, describe_record)
HOST_DESCRIBE_WITH(updater2_plugin::UpdateDownloadingEvent, describe_record)
HOST_DESCRIBE_WITH(updater2_plugin::UpdateDownloadProgressEvent, describe_record)
HOST_DESCRIBE_WITH(updater2_plugin::UpdateDownloadFailedEvent, describe_record)
HOST_DESCRIBE_WITH(updater2_plugin::UpdateReadyEvent, describe_record)
HOST_DESCRIBE_WITH(updater2_plugin::UpdatedEvent, describe_record)

namespace updater2_plugin {

namespace {

void add_commands(host::CommandTable& table) {
  table.add("check", {}, [](const host::Call& call) -> host::Task<std::expected<std::optional<std::string>, UpdaterError>> {
    co_return co_await check_for_update(call.app);
  });
  table.add("download", {"version"},
            [](const host::Call& call, std::string version) -> host::Task<std::expected<void, UpdaterError>> {
              co_return co_await download_update(call.app, std::move(version));
            });
  table.add("install_and_relaunch", {"version"},
            [](const host::Call& call, std::string version) -> host::Task<std::expected<void, UpdaterError>> {
              co_return co_await install_downloaded_update(call.app, std::move(version));
            });
  table.add("is_downloaded", {"version"},
            [](const host::Call& call, std::string version) { return is_update_cached(call.app, version); });
  table.add("set_automatic_updates_enabled", {"enabled"},
            [](const host::Call& call, bool enabled) { return set_automatic_updates_enabled(call.app, enabled); });
  table.add("set_meeting_active", {"active"}, [](const host::Call&, bool active) { set_meeting_active(active); });
  table.add("maybe_emit_updated", {}, [](const host::Call& call) { maybe_emit_updated(call.app); });
  table.event(kUpdateAvailableEvent)
      .event(kUpdateDownloadingEvent)
      .event(kUpdateDownloadProgressEvent)
      .event(kUpdateDownloadFailedEvent)
      .event(kUpdateReadyEvent)
      .event(kUpdatedEvent);
}

}  // namespace

host::Plugin updater2_plugin_init(Updater2Options options) {
  host::Plugin plugin;
  plugin.name = "updater2";
  add_commands(plugin.commands);
  plugin.setup = [options = std::move(options)](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(Updater2State{options});
    if (options.tray) options.tray->attach(app);
    if (options.automatic_updates) async::spawn(app.executor(), automatic_update_loop(app)).detach();
    return {};
  };
  return plugin;
}

}  // namespace updater2_plugin
