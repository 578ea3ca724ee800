#pragma once
// The tray plugin "crvn-tray": one icon ("crvn-tray") with a menu of today's and tomorrow's meetings
// and quick actions, an image that animates while recording and turns orange while the capture needs
// attention, and a title with the recording or the current or next meeting.
//
// The icon, its menu and its title live on the main thread. The operations below marked "main thread"
// must run there (a menu click, or one operation calling another); from a task, `on_tray_main_thread`
// awaits them without holding a runtime thread. While no icon exists they succeed without effect.
#include "tray-plugin/schedule.hpp"

#include <async/task.hpp>
#include <host/app_handle.hpp>
#include <host/error.hpp>
#include <host/plugin.hpp>
#include <host/tray.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tray_plugin {

inline constexpr std::string_view kTrayId = "crvn-tray";

class TrayUpdater;
enum class CheckUpdateState { idle, downloading, ready };

// The tray's state, one per application (managed state), shared by every thread.
struct TrayState {
  std::atomic<bool> update_checks{false};
  std::atomic<bool> show_events{true};
  std::atomic<bool> tray_visible{true};
  std::atomic<bool> capture_active{false};
  std::atomic<bool> attention{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> update_ready{false};
  std::atomic<bool> quit_completely_requested{false};

  std::mutex schedule_mutex;
  std::vector<TrayScheduleEvent> schedule;
  std::mutex recording_title_mutex;
  std::optional<std::string> recording_title;
  std::mutex sections_mutex;
  std::vector<TrayAgendaSection> current_sections;
  std::mutex applied_title_mutex;
  std::optional<std::string> last_applied_title;
  std::mutex animation_mutex;
  std::optional<async::JoinHandle<void>> animation_task;
  std::mutex refresh_mutex;
  std::optional<async::JoinHandle<void>> refresh_task;

  // The check-for-updates item (tray-plugin/update.hpp).
  std::shared_ptr<TrayUpdater> updater;
  std::atomic<CheckUpdateState> check_update{CheckUpdateState::idle};
  std::atomic<bool> installing{false};
  std::mutex pending_version_mutex;
  std::optional<std::string> pending_update_version;
  // The updater listeners hold the application: they are removed when it exits.
  std::mutex update_listeners_mutex;
  std::vector<host::ListenerId> update_listeners;
};

// The five pictures, 160 x 160 straight RGBA.
enum class TrayImageKind { idle, recording_1, recording_2, attention, update };
host::TrayImage tray_image(TrayImageKind kind);

// "v1.4.0 (stable)": the channel from the identifier, else from the product name.
std::string tray_release_channel(const host::Config& config);

// The menu for these sections and the current flags.
host::Menu build_tray_menu(const host::AppHandle& app, const std::vector<TrayAgendaSection>& sections);

// Main thread.
std::expected<void, host::Error> create_tray(const host::AppHandle& app);
std::expected<void, host::Error> rebuild_tray_menu(const host::AppHandle& app);
std::expected<void, host::Error> refresh_tray_icon(const host::AppHandle& app);
std::expected<void, host::Error> show_tray_animation_frame_now(const host::AppHandle& app, int frame);
std::expected<void, host::Error> refresh_tray_title_now(const host::AppHandle& app);
std::expected<void, host::Error> refresh_tray_agenda_now(const host::AppHandle& app);
std::expected<void, host::Error> set_tray_visible(const host::AppHandle& app, bool visible);

// Runs `work` on the main thread (at once there) and awaits its result; fails with the framework's
// error when the loop refuses it and with "failed to receive message" when it is dropped unrun.
async::Task<std::expected<void, host::Error>> on_tray_main_thread(
    host::AppHandle app, std::function<std::expected<void, host::Error>(const host::AppHandle&)> work);

// Cancels the refresh task and starts a new one that sleeps until the title or the agenda can next
// change, refreshes both and goes on; none while nothing can change. Any thread.
void restart_tray_refresh(const host::AppHandle& app);

// Sets the recording flag; stopping clears the recording title. Then the title and the icon.
std::expected<void, host::Error> set_tray_recording(const host::AppHandle& app, bool recording);

// The capture runtime's reports (any thread): each is posted to the main loop, never awaited, and
// its errors are dropped; without the tray's state they do nothing.
// A session became active: capture-active on and the menu rebuilt (the start item disabled), the
// attention flag set to `degraded` and the icon refreshed, then recording on.
void tray_capture_started(const host::AppHandle& app, bool degraded);
// A capture ended: capture-active off and the menu rebuilt, recording off; with `clear_attention`
// also the attention flag cleared and the icon refreshed.
void tray_capture_ended(const host::AppHandle& app, bool clear_attention);

// Whether the user can see the icon (main thread): it exists, is not hidden, and a tray host shows it.
bool tray_icon_shown(const host::AppHandle& app);

// The main window was closed into the tray (main thread): the first time for this user, a notification
// says that Brevanto runs on there and how to open or quit it; that it was said is kept in the store
// scope "crvn-tray" (key `told_close_keeps_running`). Nothing without the notification seam; a store
// that cannot be read or written is a warning (the notice then comes again at a later close).
void tell_closed_into_tray(const host::AppHandle& app);

// The first stored event with this id.
std::optional<TrayScheduleEvent> find_tray_schedule_event(const host::AppHandle& app, std::string_view id);

// The menu's fixed items and the other ids the application's menus may carry.
enum class TrayMenuItemKind {
  Open, Start, Settings, ShowEvents, CheckUpdate, Hide, Quit, QuitCompletely, Version, AppInfo, AppNew
};
// Whole, exact comparison with the eleven ids; nothing for any other text.
std::optional<TrayMenuItemKind> parse_tray_menu_id(std::string_view id);
// The application-wide menu handler (main thread): a fixed item runs its action; any other id is
// taken as an agenda entry.
void on_tray_menu_event(const host::AppHandle& app, const host::MenuEvent& event);
// "crvn_tray_agenda_<event id>": shows the main window, navigates it to "/app/new" for that event
// with `record` "true", and opens the event's http(s) meeting link. False for any other id.
bool tray_agenda_open_meeting(const host::AppHandle& app, std::string_view id);
// Sets, stores and applies the show-events flag (main thread).
std::expected<void, host::Error> set_tray_show_events(const host::AppHandle& app, bool show);
// The About dialog's text.
std::string tray_about_text(const host::Config& config, std::string_view commit);

// The plugin: commands set_tray_icon_visible {visible}, set_tray_schedule {events},
// set_tray_recording_title {title}; its set-up places TrayState. With update checks and an updater
// the menu carries the check-for-updates item (tray-plugin/update.hpp).
host::Plugin tray_plugin_init(bool update_checks, std::shared_ptr<TrayUpdater> updater = nullptr);

}  // namespace tray_plugin
