#include "tray-plugin/tray.hpp"
#include "tray-plugin/update.hpp"

#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/run_event.hpp>

namespace tray_plugin {

namespace {

// A command's answer: null, or the error's text.
async::Task<std::expected<void, std::string>> answer(host::AppHandle app,
                                                     std::function<std::expected<void, host::Error>(const host::AppHandle&)> work) {
  auto awaiting = on_tray_main_thread(std::move(app), std::move(work));
  auto done = co_await std::move(awaiting);
  if (!done) co_return std::unexpected(done.error().to_string());
  co_return std::expected<void, std::string>{};
}

}  // namespace

host::Plugin tray_plugin_init(bool update_checks, std::shared_ptr<TrayUpdater> updater) {
  host::Plugin plugin;
  plugin.name = std::string(kTrayId);
  plugin.commands.add("set_tray_icon_visible", {"visible"},
                      [](const host::Call& call, bool visible) -> host::Task<std::expected<void, std::string>> {
                        return answer(call.app, [visible](const host::AppHandle& app) { return set_tray_visible(app, visible); });
                      });
  plugin.commands.add("set_tray_schedule", {"events"},
                      [](const host::Call& call, std::vector<TrayScheduleEvent> events)
                          -> host::Task<std::expected<void, std::string>> {
                        auto sorted = sorted_tray_schedule(std::move(events));
                        {
                          auto& tray = call.app.state<TrayState>();
                          std::lock_guard lock(tray.schedule_mutex);
                          tray.schedule = std::move(sorted);
                        }
                        return answer(call.app, [](const host::AppHandle& app) -> std::expected<void, host::Error> {
                          if (auto title = refresh_tray_title_now(app); !title) return title;
                          if (auto agenda = refresh_tray_agenda_now(app); !agenda) return agenda;
                          restart_tray_refresh(app);
                          return {};
                        });
                      });
  plugin.commands.add("set_tray_recording_title", {"title"},
                      [](const host::Call& call, std::optional<std::string> title)
                          -> host::Task<std::expected<void, std::string>> {
                        if (title) {
                          *title = trim_tray_text(*title);
                          if (title->empty()) title.reset();
                        }
                        {
                          auto& tray = call.app.state<TrayState>();
                          std::lock_guard lock(tray.recording_title_mutex);
                          tray.recording_title = std::move(title);
                        }
                        return answer(call.app, refresh_tray_title_now);
                      });
  plugin.setup = [update_checks, updater](host::AppHandle app) -> std::expected<void, host::Error> {
    auto placed = std::make_shared<TrayState>();
    placed->update_checks = update_checks;
    placed->updater = updater;
    app.manage_shared(std::move(placed));
    register_tray_update_listeners(app);
    return {};
  };
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind == host::RunEvent::Kind::exit) remove_tray_update_listeners(app);
  };
  return plugin;
}

}  // namespace tray_plugin
