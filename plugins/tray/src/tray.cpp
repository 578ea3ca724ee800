#include "tray-plugin/tray.hpp"
#include "tray-plugin/update.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>
#include <host/desktop_services.hpp>
#include <host/main_thread.hpp>
#include <notification-interface/notification.hpp>
#include <notification-interface/show.hpp>
#include <store2-plugin/store.hpp>

namespace tray_plugin {

namespace {

constexpr std::string_view kTarget = "crvn_tray";
constexpr auto kAnimationPeriod = std::chrono::milliseconds(250);

TrayState& state(const host::AppHandle& app) { return app.state<TrayState>(); }
host::DesktopServices& services(const host::AppHandle& app) { return app.desktop_services(); }
bool tray_exists(const host::AppHandle& app) { return services(app).tray_exists(kTrayId); }

std::vector<TrayAgendaSection> current_agenda(TrayState& tray) {
  const auto now = tray_now_ms();
  std::lock_guard lock(tray.schedule_mutex);
  return tray_agenda_sections(tray.schedule, now, tray.show_events);
}

void stop_animation(TrayState& tray) {
  std::lock_guard lock(tray.animation_mutex);
  if (tray.animation_task) tray.animation_task->cancel();
  tray.animation_task.reset();
}

// Frames 0, 1, 2, 0, ... every 250 ms, the first at once; only cancelling ends it.
async::Task<void> animate(host::AppHandle app) {
  int frame = 0;
  auto next = async::Clock::global().now();
  for (;;) {
    auto showing = on_tray_main_thread(
        app, [frame](const host::AppHandle& app) { return show_tray_animation_frame_now(app, frame); });
    (void)co_await std::move(showing);  // a frame that could not be shown is skipped
    frame = (frame + 1) % 3;
    next += kAnimationPeriod;
    co_await async::sleep_until(next);
  }
}

std::optional<std::uint64_t> next_delay(TrayState& tray) {
  const auto now = tray_now_ms();
  std::lock_guard lock(tray.schedule_mutex);
  return next_tray_refresh_delay(tray.schedule, now, tray.show_events, tray.recording);
}

async::Task<void> refresh_when_due(host::AppHandle app, std::uint64_t first_delay) {
  auto delay = std::optional<std::uint64_t>(first_delay);
  while (delay) {
    co_await async::sleep(std::chrono::milliseconds(*delay));
    // Each awaited task is named first: GCC 12 may destroy temporaries of a co_await expression twice.
    auto refreshing_title = on_tray_main_thread(app, refresh_tray_title_now);
    auto title = co_await std::move(refreshing_title);
    if (!title) base::log::warn(kTarget, "failed to refresh menu bar title", {{"error", title.error().to_string()}});
    auto refreshing_agenda = on_tray_main_thread(app, refresh_tray_agenda_now);
    auto agenda = co_await std::move(refreshing_agenda);
    if (!agenda) base::log::warn(kTarget, "failed to refresh tray agenda", {{"error", agenda.error().to_string()}});
    delay = next_delay(app.state<TrayState>());
  }
}

std::expected<void, host::Error> set_image(const host::AppHandle& app, TrayImageKind kind) {
  if (!tray_exists(app)) return {};
  return services(app).tray_set_image(kTrayId, tray_image(kind));
}

bool read_show_events(const host::AppHandle& app) {
  auto store = store2_plugin::scoped_store(app, std::string(kTrayId));
  if (!store) {
    base::log::warn(kTarget, "failed to load tray event visibility", {{"error", store.error().to_string()}});
    return true;
  }
  auto value = store->get<bool>("show_events_in_menu_bar");
  if (!value) {
    base::log::warn(kTarget, "failed to load tray event visibility", {{"error", value.error().to_string()}});
    return true;
  }
  return value->value_or(true);
}

}  // namespace

std::string tray_release_channel(const host::Config& config) {
  if (config.identifier == "ai.theosme.brevanto.dev") return "dev";
  if (config.identifier == "ai.theosme.brevanto.staging") return "staging";
  if (config.identifier == "ai.theosme.brevanto.stable" || config.identifier == "ai.theosme.brevanto.Dalmeric")
    return "stable";
  for (const char* name : {"Brevanto", "Velmor", "Corvane", "Dalmeric"})
    if (config.product_name == name) return "stable";
  for (const char* name : {"Brevanto Staging", "Velmor Staging", "Corvane Staging", "Dalmeric Staging"})
    if (config.product_name == name) return "staging";
  return "dev";
}

host::Menu build_tray_menu(const host::AppHandle& app, const std::vector<TrayAgendaSection>& sections) {
  auto& tray = state(app);
  const auto& config = app.config();
  host::Menu menu;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    menu.append(host::MenuItem::text_item("crvn_tray_agenda_section_" + std::to_string(i), sections[i].label, false));
    for (const auto& entry : sections[i].entries)
      menu.append(host::MenuItem::text_item("crvn_tray_agenda_" + entry.id, entry.label));
  }
  menu.append(host::MenuItem::check_item("crvn_tray_show_events", "Show meetings in the tray", true, tray.show_events))
      .append(host::MenuItem::separator())
      .append(host::MenuItem::text_item("crvn_tray_open", "Open " + config.product_name))
      .append(host::MenuItem::text_item("crvn_tray_start", "Start a new meeting", !tray.capture_active))
      .append(host::MenuItem::text_item("crvn_tray_settings", "Settings"))
      .append(host::MenuItem::separator())
      .append(host::MenuItem::text_item("crvn_tray_version",
                                        "v" + config.version + " (" + tray_release_channel(config) + ")", false));
  if (tray_update_item_enabled(tray)) menu.append(check_update_menu_item(tray));
  menu.append(host::MenuItem::separator())
      .append(host::MenuItem::text_item("crvn_tray_hide", "Hide"))
      .append(host::MenuItem::text_item("crvn_tray_quit_completely", "Quit Completely\u2026"));
  return menu;
}

std::expected<void, host::Error> create_tray(const host::AppHandle& app) {
  if (tray_exists(app)) return {};
  auto& tray = state(app);
  tray.show_events = read_show_events(app);
  auto sections = current_agenda(tray);
  auto menu = build_tray_menu(app, sections);
  {
    std::lock_guard lock(tray.sections_mutex);
    tray.current_sections = sections;
  }
  if (auto built = services(app).tray_build({.id = std::string(kTrayId),
                                             .image = tray_image(TrayImageKind::idle),
                                             .icon_as_template = true,
                                             .menu = std::move(menu),
                                             .menu_on_left_click = true});
      !built)
    return built;
  return refresh_tray_title_now(app);
}

std::expected<void, host::Error> rebuild_tray_menu(const host::AppHandle& app) {
  auto& tray = state(app);
  auto sections = current_agenda(tray);
  if (tray_exists(app)) {
    if (auto set = services(app).tray_set_menu(kTrayId, build_tray_menu(app, sections)); !set) return set;
  }
  std::lock_guard lock(tray.sections_mutex);
  tray.current_sections = std::move(sections);
  return {};
}

std::expected<void, host::Error> refresh_tray_icon(const host::AppHandle& app) {
  auto& tray = state(app);
  {
    std::lock_guard lock(tray.animation_mutex);
    if (tray.animation_task) tray.animation_task->cancel();
    tray.animation_task.reset();
    if (tray.recording && !tray.attention) {
      tray.animation_task.emplace(async::spawn(app.executor(), animate(app)));
      return {};
    }
  }
  return set_image(app, tray.update_ready ? TrayImageKind::update
                        : tray.attention  ? TrayImageKind::attention
                                          : TrayImageKind::idle);
}

std::expected<void, host::Error> show_tray_animation_frame_now(const host::AppHandle& app, int frame) {
  auto& tray = state(app);
  if (!tray.recording || tray.attention || !tray.tray_visible) return {};
  static constexpr TrayImageKind kFrames[] = {TrayImageKind::idle, TrayImageKind::recording_1,
                                              TrayImageKind::recording_2};
  return set_image(app, kFrames[frame % 3]);
}

std::expected<void, host::Error> refresh_tray_title_now(const host::AppHandle& app) {
  if (!tray_exists(app)) return {};
  auto& tray = state(app);
  const auto now = tray_now_ms();
  std::optional<std::string> recording_title;
  {
    std::lock_guard lock(tray.recording_title_mutex);
    recording_title = tray.recording_title;
  }
  std::optional<std::string> title;
  {
    std::lock_guard lock(tray.schedule_mutex);
    title = tray_menu_bar_title(tray.schedule, now, tray.show_events, tray.recording, recording_title);
  }
  std::lock_guard lock(tray.applied_title_mutex);
  if (title == tray.last_applied_title) return {};
  if (auto set = services(app).tray_set_title(kTrayId, title.value_or("")); !set) return set;
  tray.last_applied_title = std::move(title);
  return {};
}

std::expected<void, host::Error> refresh_tray_agenda_now(const host::AppHandle& app) {
  auto& tray = state(app);
  auto sections = current_agenda(tray);
  {
    std::lock_guard lock(tray.sections_mutex);
    if (sections == tray.current_sections) return {};
  }
  return rebuild_tray_menu(app);
}

std::expected<void, host::Error> set_tray_visible(const host::AppHandle& app, bool visible) {
  auto& tray = state(app);
  tray.tray_visible = visible;
  if (visible) {
    auto shown = tray_exists(app) ? services(app).tray_set_visible(kTrayId, true) : create_tray(app);
    if (!shown) return shown;
    return refresh_tray_icon(app);
  }
  stop_animation(tray);
  if (!tray_exists(app)) return {};
  return services(app).tray_set_visible(kTrayId, false);
}

async::Task<std::expected<void, host::Error>> on_tray_main_thread(
    host::AppHandle app, std::function<std::expected<void, host::Error>(const host::AppHandle&)> work) {
  std::function<std::expected<void, host::Error>()> job = [app, work = std::move(work)] { return work(app); };
  auto awaiting = host::await_main_thread<std::expected<void, host::Error>>(app, std::move(job));
  auto answer = co_await std::move(awaiting);
  if (answer) co_return std::move(*answer);
  if (answer.error().refused) co_return std::unexpected(std::move(*answer.error().refused));
  co_return std::unexpected(host::Error("failed to receive message"));
}

void restart_tray_refresh(const host::AppHandle& app) {
  auto& tray = state(app);
  std::lock_guard lock(tray.refresh_mutex);
  if (tray.refresh_task) tray.refresh_task->cancel();
  tray.refresh_task.reset();
  if (auto delay = next_delay(tray)) tray.refresh_task.emplace(async::spawn(app.executor(), refresh_when_due(app, *delay)));
}

std::expected<void, host::Error> set_tray_recording(const host::AppHandle& app, bool recording) {
  auto& tray = state(app);
  tray.recording = recording;
  if (!recording) {
    std::lock_guard lock(tray.recording_title_mutex);
    tray.recording_title.reset();
  }
  if (auto title = refresh_tray_title_now(app); !title) return title;
  if (auto icon = refresh_tray_icon(app); !icon) return icon;
  restart_tray_refresh(app);
  return {};
}

void tray_capture_started(const host::AppHandle& app, bool degraded) {
  if (!app.try_state<TrayState>()) return;
  (void)app.run_on_main_thread([app, degraded] {
    auto& tray = state(app);
    tray.capture_active = true;
    (void)rebuild_tray_menu(app);
    tray.attention = degraded;
    (void)refresh_tray_icon(app);
    (void)set_tray_recording(app, true);
  });
}

void tray_capture_ended(const host::AppHandle& app, bool clear_attention) {
  if (!app.try_state<TrayState>()) return;
  (void)app.run_on_main_thread([app, clear_attention] {
    auto& tray = state(app);
    tray.capture_active = false;
    (void)rebuild_tray_menu(app);
    (void)set_tray_recording(app, false);
    if (!clear_attention) return;
    tray.attention = false;
    (void)refresh_tray_icon(app);
  });
}

bool tray_icon_shown(const host::AppHandle& app) {
  auto tray = app.try_state<TrayState>();
  return tray && tray->tray_visible && tray_exists(app) && services(app).tray_host_available();
}

void tell_closed_into_tray(const host::AppHandle& app) {
  constexpr const char* kTold = "told_close_keeps_running";
  auto store = store2_plugin::scoped_store(app, std::string(kTrayId));
  if (!store) {
    base::log::warn(kTarget, "failed to read whether closing into the tray was told", {{"error", store.error().to_string()}});
    return;
  }
  if (auto told = store->get<bool>(kTold); told && told->value_or(false)) return;
  auto seam = app.try_state<notification_interface::NotificationShow>();
  if (!seam || !seam->show) return;
  const auto& name = app.config().product_name;
  auto notice = notification_interface::NotificationBuilder(
                    name + " is still running",
                    "Closing the window leaves " + name + " running in the tray. Open it again from the tray icon, or choose "
                    "\u201cQuit Completely\u2026\u201d there to end it.")
                    .key("tray-close-keeps-running")
                    .timeout({15, 0})
                    .build();
  if (auto shown = seam->show(std::move(notice)); !shown) {
    base::log::warn(kTarget, "failed to tell that closing keeps running in the tray", {{"error", shown.error()}});
    return;
  }
  if (auto saved = store->set(kTold, true); !saved)
    base::log::warn(kTarget, "failed to keep that closing into the tray was told", {{"error", saved.error().to_string()}});
}

std::optional<TrayScheduleEvent> find_tray_schedule_event(const host::AppHandle& app, std::string_view id) {
  auto& tray = state(app);
  std::lock_guard lock(tray.schedule_mutex);
  for (const auto& event : tray.schedule)
    if (event.id == id) return event;
  return std::nullopt;
}

}  // namespace tray_plugin
