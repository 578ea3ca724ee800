#include "tray-plugin/tray.hpp"
#include "tray-plugin/update.hpp"

#include <base/log.hpp>
#include <host/desktop_services.hpp>
#include <store2-plugin/store.hpp>
#include <windows-plugin/plugin.hpp>

#include <boost/url/parse.hpp>

#include <array>
#include <utility>

#ifndef BREVANTO_COMMIT
#define BREVANTO_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace tray_plugin {

namespace {

constexpr std::string_view kTarget = "crvn_tray";
constexpr std::string_view kAgendaPrefix = "crvn_tray_agenda_";

constexpr std::array<std::pair<std::string_view, TrayMenuItemKind>, 11> kIds{{
    {"crvn_tray_open", TrayMenuItemKind::Open},
    {"crvn_tray_start", TrayMenuItemKind::Start},
    {"crvn_tray_settings", TrayMenuItemKind::Settings},
    {"crvn_tray_show_events", TrayMenuItemKind::ShowEvents},
    {"crvn_tray_check_update", TrayMenuItemKind::CheckUpdate},
    {"crvn_tray_hide", TrayMenuItemKind::Hide},
    {"crvn_tray_quit", TrayMenuItemKind::Quit},
    {"crvn_tray_quit_completely", TrayMenuItemKind::QuitCompletely},
    {"crvn_tray_version", TrayMenuItemKind::Version},
    {"crvn_app_info", TrayMenuItemKind::AppInfo},
    {"crvn_app_new", TrayMenuItemKind::AppNew},
}};

const windows_plugin::AppWindow kMain = windows_plugin::AppWindow::main();

bool show_main(const host::AppHandle& app) { return windows_plugin::app_window_show(app, kMain).has_value(); }

void confirm_quit_completely(const host::AppHandle& app) {
  const auto& name = app.config().product_name;
  app.desktop_services().show_message_dialog(
      {.title = "Quit " + name + " Completely?",
       .message = name + " will stop running in the background.",
       .kind = host::MessageDialog::Kind::warning,
       .buttons = std::pair<std::string, std::string>{"Quit Completely", "Cancel"}},
      [app](bool confirmed) {
        if (!confirmed) return;
        app.state<TrayState>().quit_completely_requested = true;
        app.exit(0);
      });
}

void show_about_dialog(const host::AppHandle& app) {
  const auto text = tray_about_text(app.config(), BREVANTO_COMMIT);
  app.desktop_services().show_message_dialog(
      {.title = "About " + app.config().product_name,
       .message = text,
       .buttons = std::pair<std::string, std::string>{"Copy", "Cancel"}},
      [app, text](bool confirmed) {
        if (confirmed) (void)app.desktop_services().write_clipboard_text(text);
      });
}

// Only web links leave for the desktop's handler: the link comes from calendar data.
std::expected<void, host::Error> open_meeting_link(const host::AppHandle& app, const std::string& link) {
  auto url = boost::urls::parse_absolute_uri(link);
  if (!url || (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https))
    return std::unexpected(host::Error("unsupported meeting link"));
  return app.desktop_services().open_url(link);
}

void dispatch_tray_menu_item(const host::AppHandle& app, TrayMenuItemKind kind) {
  using K = TrayMenuItemKind;
  switch (kind) {
    case K::Open: (void)show_main(app); break;
    case K::Start:
      if (show_main(app))
        (void)windows_plugin::app_window_emit_open_tab(
            app, kMain, {windows_plugin::tab::input::Sessions{"new", windows_plugin::tab::SessionsState{std::nullopt, true}}});
      break;
    case K::Settings:
      if (show_main(app))
        if (auto sent = windows_plugin::app_window_emit_open_tab(app, kMain, {windows_plugin::tab::input::Settings{}});
            !sent)
          base::log::warn(kTarget, "failed_emit_open_settings_tab: " + sent.error().to_string());
      break;
    case K::ShowEvents:
      if (auto set = set_tray_show_events(app, !app.state<TrayState>().show_events); !set)
        base::log::warn(kTarget, "failed to update tray event visibility", {{"error", set.error().to_string()}});
      break;
    case K::CheckUpdate: on_check_update_click(app); break;
    case K::Hide: (void)windows_plugin::app_window_hide(app, kMain); break;
    case K::Quit: app.exit(0); break;
    case K::QuitCompletely: confirm_quit_completely(app); break;
    case K::Version: break;
    case K::AppInfo: show_about_dialog(app); break;
    case K::AppNew:
      if (show_main(app)) (void)windows_plugin::app_window_emit_navigate(app, kMain, {"/app/new", std::nullopt});
      break;
  }
}

}  // namespace

std::optional<TrayMenuItemKind> parse_tray_menu_id(std::string_view id) {
  for (const auto& [text, kind] : kIds)
    if (text == id) return kind;
  return std::nullopt;
}

void on_tray_menu_event(const host::AppHandle& app, const host::MenuEvent& event) {
  if (auto kind = parse_tray_menu_id(event.id)) return dispatch_tray_menu_item(app, *kind);
  (void)tray_agenda_open_meeting(app, event.id);
}

bool tray_agenda_open_meeting(const host::AppHandle& app, std::string_view id) {
  if (!id.starts_with(kAgendaPrefix)) return false;
  const auto event_id = id.substr(kAgendaPrefix.size());
  auto event = find_tray_schedule_event(app, event_id);
  if (!event) return true;
  if (show_main(app)) {
    std::map<std::string, nlohmann::json> search{{"calendarEventId", std::string(event_id)}, {"record", "true"}};
    (void)windows_plugin::app_window_emit_navigate(app, kMain, {"/app/new", std::move(search)});
  }
  if (event->meeting_link && !trim_tray_text(*event->meeting_link).empty())
    if (auto opened = open_meeting_link(app, *event->meeting_link); !opened)
      base::log::warn(kTarget, "failed to open meeting from tray agenda", {{"error", opened.error().to_string()}});
  return true;
}

std::expected<void, host::Error> set_tray_show_events(const host::AppHandle& app, bool show) {
  auto& tray = app.state<TrayState>();
  tray.show_events = show;
  auto store = store2_plugin::scoped_store(app, std::string(kTrayId));
  if (!store) return std::unexpected(host::Error(store.error().to_string()));
  if (auto saved = store->set("show_events_in_menu_bar", show); !saved)
    return std::unexpected(host::Error(saved.error().to_string()));
  if (auto title = refresh_tray_title_now(app); !title) return title;
  if (auto menu = rebuild_tray_menu(app); !menu) return menu;
  restart_tray_refresh(app);
  return {};
}

std::string tray_about_text(const host::Config& config, std::string_view commit) {
  return "- App Name: " + config.product_name + "\n- App Version: " + config.version + "\n- SHA:\n  " +
         std::string(commit);
}

}  // namespace tray_plugin
