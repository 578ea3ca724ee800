#include "notification-plugin/plugin.hpp"

#include "descriptions.hpp"

#include <analytics-plugin/ext.hpp>
#include <analytics/records.hpp>
#include <base/log.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/run_event.hpp>
#include <notification-interface/show.hpp>
#include <notification-popup/dbus_popup.hpp>
#include <notification-popup/drawn_popup.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <windows-plugin/app_window.hpp>
#include <windows-plugin/plugin.hpp>

namespace notification_plugin {

namespace {

namespace ni = notification_interface;
using notification_popup::PopupAction;

constexpr std::string_view kTarget = "notification";

std::string_view source_type(const std::optional<NotificationSource>& source) {
  if (!source) return "unknown";
  static constexpr std::string_view kTypes[] = {"calendar_event", "session", "mic_detected"};
  return kTypes[source->index()];
}

// What the plugin keeps: the manager and the handlers its popup reports to.
struct NotificationState {
  std::shared_ptr<notification_popup::PopupHandlers> handlers;
  std::shared_ptr<notification::NotificationManager> manager;
};

ni::NotificationShow make_show(std::shared_ptr<notification::NotificationManager> manager) {
  return {.show = [manager](ni::Notification v) -> std::expected<void, std::string> {
            // The record's texts (addresses, titles, places) stay out of the log.
            base::log::info(kTarget, "show", {{"key", v.key.value_or("")}, {"source_type", source_type(v.source)}});
            manager->show(v);
            return {};
          },
          .clear = [manager]() -> std::expected<void, std::string> {
            base::log::info(kTarget, "clear");
            manager->clear();
            return {};
          }};
}

// Takes the key's context and reports the action to every window; confirm, accept and an option
// bring the main window up first.
void report(const host::AppHandle& app, notification::NotificationManager& manager, PopupAction action,
            const std::string& key, std::optional<std::int32_t> option = std::nullopt) {
  auto source = manager.take_context(key).second;
  if (option || action == PopupAction::confirm || action == PopupAction::accept)
    (void)windows_plugin::app_window_show(app, windows_plugin::AppWindow{windows_plugin::MainWindow{}});
  NotificationEvent event = [&]() -> NotificationEvent {
    if (option) return event::OptionSelected{key, std::move(source), *option};
    switch (action) {
      case PopupAction::confirm: return event::Confirm{key, std::move(source)};
      case PopupAction::accept: return event::Accept{key, std::move(source)};
      case PopupAction::dismiss: return event::Dismiss{key, std::move(source)};
      case PopupAction::timeout: return event::Timeout{key, std::move(source)};
      case PopupAction::footer_action: break;
    }
    return event::FooterAction{key, std::move(source)};
  }();
  app.emit(kNotificationEvent, event);
}

// Drawn popups on the main loop in an X11 session; elsewhere (headless, Wayland) the desktop's
// notification server.
std::shared_ptr<notification::NotificationPopup> default_popup(const host::AppHandle& app,
                                                               std::shared_ptr<notification_popup::PopupHandlers> handlers) {
  if (notification_popup::drawn_popups_supported())
    return std::make_shared<notification_popup::DrawnPopup>(notification_popup::DrawnPopupOptions{.handlers = handlers});
  return std::make_shared<notification_popup::DbusPopup>(
      notification_popup::DbusPopupOptions{.handlers = handlers, .app_name = app.config().product_name});
}

// "notification_shown" for a notification the front end shows (also one the manager then skips as a
// repeat); none where the analytics plugin is not set up.
std::optional<analytics::AnalyticsPayload> shown_event(const host::AppHandle& app, const ni::Notification& v) {
  if (!app.try_state<analytics_plugin::ManagedState>()) return std::nullopt;
  return analytics::AnalyticsPayloadBuilder("notification_shown")
      .with("source_type", std::string(source_type(v.source)))
      .with("is_persistent", !v.timeout.has_value())
      .with("has_options", v.options.has_value() && !v.options->empty())
      .build();
}

void add_commands(host::CommandTable& table) {
  table.add("show_notification", {"v"},
            [](const host::Call& call, ni::Notification v) -> host::Task<std::expected<void, std::string>> {
              auto event = shown_event(call.app, v);
              auto shown = call.app.state<ni::NotificationShow>().show(std::move(v));
              if (shown && event) analytics_plugin::AnalyticsPluginExt(call.app).analytics_enqueue(std::move(*event));
              co_return shown;
            });
  table.add("clear_notifications", {}, [](const host::Call& call) -> host::Task<std::expected<void, std::string>> {
    auto cleared = call.app.state<ni::NotificationShow>().clear();
    co_return cleared;
  });
  table.event(kNotificationEvent);
}

}  // namespace

void grant_main_window(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  host::grant_commands(tables, "notification", table.names(), "main");
}

host::Plugin notification_plugin_init(NotificationPluginOptions options) {
  host::Plugin plugin;
  plugin.name = "notification";
  add_commands(plugin.commands);
  plugin.setup = [options = std::move(options)](host::AppHandle app) -> std::expected<void, host::Error> {
    auto handlers = std::make_shared<notification_popup::PopupHandlers>();
    auto popup = options.make_popup ? options.make_popup(handlers) : default_popup(app, handlers);
    auto manager = std::make_shared<notification::NotificationManager>(std::move(popup));
    for (auto action : {PopupAction::confirm, PopupAction::accept, PopupAction::dismiss, PopupAction::timeout,
                        PopupAction::footer_action})
      handlers->on(action, [app, manager = manager.get(), action](const std::string& key) {
        report(app, *manager, action, key);
      });
    handlers->on_option_selected([app, manager = manager.get()](const std::string& key, std::int32_t index) {
      report(app, *manager, PopupAction::confirm, key, index);
    });
    app.manage(make_show(manager));
    app.manage(NotificationState{handlers, std::move(manager)});
    return {};
  };
  plugin.on_window_event = [](host::AppHandle app, host::WindowEvent& event) {
    const auto* focus = std::get_if<host::WindowEvent::Focused>(&event.kind);
    if (!focus || !focus->focused) return;
    auto window = windows_plugin::app_window_from_label(event.label);
    if (!window || !std::holds_alternative<windows_plugin::MainWindow>(*window)) return;
    auto show = app.try_state<ni::NotificationShow>();
    if (!show) return;
    if (auto cleared = show->clear(); !cleared)
      base::log::warn(kTarget, "failed_to_clear_notifications", {{"error", cleared.error()}});
  };
  // The handlers hold the application; they go when it ends, and so does the popup's thread.
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::exit) return;
    if (auto state = app.try_state<NotificationState>()) state->handlers->clear();
  };
  return plugin;
}

bool notification_detect_enabled(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  return !snapshot || settings_plugin::read_settings_flag(snapshot->base, "notification", "detect", true);
}

}  // namespace notification_plugin
