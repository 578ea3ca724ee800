#pragma once
// The tray's check-for-updates item ("crvn_tray_check_update", right after the version item, only
// when the plugin is built with update checks and an updater) and the tasks behind it:
//
//   idle         "Check for Updates"          a click checks: "There are currently no updates
//                                             available.", or "Update vX is available!" with Download
//                                             and Later (Download fetches it), or, when it is already
//                                             downloaded, the updater's ready event once more
//   downloading  "Downloading..." (disabled)  a click does nothing
//   ready        "Restart to Apply Update"    a click installs the ready version and restarts; one
//                                             install at a time (a click during one does nothing)
//
// The item follows the updater's events, whoever started the work: available (badge on), downloading,
// ready with its version, download failed and updated (both back to idle, badge off). The badge is the
// icon's update image. Failed checks, downloads and installs are told in a dialog with the updater's
// error text.
#include "tray-plugin/tray.hpp"

#include <json/schema.hpp>

namespace tray_plugin {

// The updater's operations the tasks use; each answers the updater's error text on failure.
class TrayUpdater {
 public:
  virtual ~TrayUpdater() = default;
  // The newer version offered, none when there is none.
  virtual async::Task<std::expected<std::optional<std::string>, std::string>> check() = 0;
  virtual async::Task<std::expected<bool, std::string>> is_downloaded(std::string version) = 0;
  virtual async::Task<std::expected<void, std::string>> download(std::string version) = 0;
  // Installs the downloaded version and restarts the application: it returns only on failure.
  virtual async::Task<std::expected<void, std::string>> install(std::string version) = 0;
};

// The payload of the updater's available, downloading, ready and download-failed events.
struct UpdateVersionEvent {
  std::string version;
};
constexpr auto json_schema(json::tag<UpdateVersionEvent>) {
  return json::record<UpdateVersionEvent>("UpdateVersionEvent", json::field("version", &UpdateVersionEvent::version));
}
struct UpdatedEvent {
  std::string previous;
  std::string current;
};
constexpr auto json_schema(json::tag<UpdatedEvent>) {
  return json::record<UpdatedEvent>("UpdatedEvent", json::field("previous", &UpdatedEvent::previous),
                                    json::field("current", &UpdatedEvent::current));
}

// The updater plugin's events, by their names on the event bridge.
inline const host::Event<UpdateVersionEvent> kUpdateAvailableEvent{"plugin:updater2:update-available-event", ""};
inline const host::Event<UpdateVersionEvent> kUpdateDownloadingEvent{"plugin:updater2:update-downloading-event", ""};
inline const host::Event<UpdateVersionEvent> kUpdateReadyEvent{"plugin:updater2:update-ready-event", ""};
inline const host::Event<UpdateVersionEvent> kUpdateDownloadFailedEvent{"plugin:updater2:update-download-failed-event", ""};
inline const host::Event<UpdatedEvent> kUpdatedEvent{"plugin:updater2:updated-event", ""};

// Whether the item is built and the listeners registered: update checks on and an updater given.
bool tray_update_item_enabled(const TrayState& tray);
// The item for the current state.
host::MenuItem check_update_menu_item(const TrayState& tray);
// Stores the state (and, for ready, the version), then rebuilds the menu on the main thread.
async::Task<std::expected<void, host::Error>> set_check_update_state(host::AppHandle app, CheckUpdateState state,
                                                                     std::optional<std::string> version = std::nullopt);
// A click on the item (main thread): starts the state's task, never waits.
void on_check_update_click(const host::AppHandle& app);
// The five listeners (set-up), when the item is enabled; removed again at the application's exit.
void register_tray_update_listeners(const host::AppHandle& app);
void remove_tray_update_listeners(const host::AppHandle& app);

async::Task<void> check_for_updates_task(host::AppHandle app);
async::Task<void> download_update_task(host::AppHandle app, std::string version);
async::Task<void> install_pending_update_task(host::AppHandle app, std::string version);

}  // namespace tray_plugin
