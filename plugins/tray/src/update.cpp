#include "tray-plugin/update.hpp"

#include <host/desktop_services.hpp>
#include <json/read.hpp>

namespace tray_plugin {

namespace {

constexpr std::string_view kItemId = "crvn_tray_check_update";

void tell(const host::AppHandle& app, std::string title, std::string message) {
  app.desktop_services().show_message_dialog({.title = std::move(title), .message = std::move(message)}, [](bool) {});
}

void start(const host::AppHandle& app, async::Task<void> task) { async::spawn(app.executor(), std::move(task)).detach(); }

// The menu and the icon follow on the main loop; not awaited, errors dropped.
void show_update_state(const host::AppHandle& app) {
  (void)app.run_on_main_thread([app] {
    (void)rebuild_tray_menu(app);
    (void)refresh_tray_icon(app);
  });
}

void store_state(TrayState& tray, CheckUpdateState state, std::optional<std::string> version) {
  if (state == CheckUpdateState::ready && version) {
    std::lock_guard lock(tray.pending_version_mutex);
    tray.pending_update_version = std::move(version);
  }
  tray.check_update = state;
}

// How one of the updater's events moves the item and the badge: none leaves the state as it is.
struct EventEffect {
  std::optional<CheckUpdateState> state;
  bool badge;
};

template <class Payload>
void listen(const host::AppHandle& app, const host::Event<Payload>& event, EventEffect effect) {
  auto id = app.listen(event.name, [app, effect](const std::string& payload) {
    auto read = json::from_text<Payload>(payload);
    if (!read) return;  // the updater's records are well formed; anything else is not its event
    auto& tray = app.state<TrayState>();
    if (effect.state) {
      std::optional<std::string> version;
      if constexpr (std::is_same_v<Payload, UpdateVersionEvent>) version = read->version;
      store_state(tray, *effect.state, std::move(version));
    }
    tray.update_ready = effect.badge;
    show_update_state(app);
  });
  auto& tray = app.state<TrayState>();
  std::lock_guard lock(tray.update_listeners_mutex);
  tray.update_listeners.push_back(id);
}

}  // namespace

bool tray_update_item_enabled(const TrayState& tray) { return tray.update_checks && tray.updater; }

host::MenuItem check_update_menu_item(const TrayState& tray) {
  switch (tray.check_update.load()) {
    case CheckUpdateState::downloading: return host::MenuItem::text_item(std::string(kItemId), "Downloading...", false);
    case CheckUpdateState::ready: return host::MenuItem::text_item(std::string(kItemId), "Restart to Apply Update");
    case CheckUpdateState::idle: break;
  }
  return host::MenuItem::text_item(std::string(kItemId), "Check for Updates");
}

async::Task<std::expected<void, host::Error>> set_check_update_state(host::AppHandle app, CheckUpdateState state,
                                                                     std::optional<std::string> version) {
  store_state(app.state<TrayState>(), state, std::move(version));
  auto rebuilding = on_tray_main_thread(app, rebuild_tray_menu);
  co_return co_await std::move(rebuilding);
}

void on_check_update_click(const host::AppHandle& app) {
  auto& tray = app.state<TrayState>();
  if (!tray_update_item_enabled(tray)) return;
  switch (tray.check_update.load()) {
    case CheckUpdateState::downloading: return;
    case CheckUpdateState::ready: {
      std::optional<std::string> version;
      {
        std::lock_guard lock(tray.pending_version_mutex);
        version = tray.pending_update_version;
      }
      // One install at a time: a click while one runs does nothing.
      if (!version || tray.installing.exchange(true)) return;
      return start(app, install_pending_update_task(app, std::move(*version)));
    }
    case CheckUpdateState::idle: return start(app, check_for_updates_task(app));
  }
}

void register_tray_update_listeners(const host::AppHandle& app) {
  if (!tray_update_item_enabled(app.state<TrayState>())) return;
  using S = CheckUpdateState;
  listen(app, kUpdateAvailableEvent, {std::nullopt, true});
  listen(app, kUpdateDownloadingEvent, {S::downloading, true});
  listen(app, kUpdateReadyEvent, {S::ready, true});
  listen(app, kUpdateDownloadFailedEvent, {S::idle, false});
  listen(app, kUpdatedEvent, {S::idle, false});
}

void remove_tray_update_listeners(const host::AppHandle& app) {
  auto tray = app.try_state<TrayState>();
  if (!tray) return;
  std::vector<host::ListenerId> ids;
  {
    std::lock_guard lock(tray->update_listeners_mutex);
    ids.swap(tray->update_listeners);
  }
  for (auto id : ids) app.unlisten(id);
}

async::Task<void> check_for_updates_task(host::AppHandle app) {
  auto updater = app.state<TrayState>().updater;
  auto checking = updater->check();
  auto offered = co_await std::move(checking);
  if (!offered) co_return tell(app, "Update Check Failed", "Failed to check for updates: " + offered.error());
  if (!*offered) co_return tell(app, "Check for Updates", "There are currently no updates available.");
  const std::string version = **offered;
  auto asking = updater->is_downloaded(version);
  auto cached = co_await std::move(asking);
  if (cached && *cached) {
    app.emit(kUpdateReadyEvent, UpdateVersionEvent{version});
    co_return;
  }
  app.desktop_services().show_message_dialog(
      {.title = "Update Available",
       .message = "Update v" + version + " is available!",
       .buttons = std::pair<std::string, std::string>{"Download", "Later"}},
      [app, version](bool download) {
        if (download) start(app, download_update_task(app, version));
      });
}

async::Task<void> download_update_task(host::AppHandle app, std::string version) {
  auto updater = app.state<TrayState>().updater;
  auto downloading = updater->download(version);
  auto downloaded = co_await std::move(downloading);
  if (downloaded) co_return;
  auto resetting = set_check_update_state(app, CheckUpdateState::idle);
  (void)co_await std::move(resetting);
  tell(app, "Update Failed", "Failed to download update: " + downloaded.error());
}

async::Task<void> install_pending_update_task(host::AppHandle app, std::string version) {
  auto& tray = app.state<TrayState>();
  auto installing = tray.updater->install(std::move(version));
  auto installed = co_await std::move(installing);
  tray.installing = false;
  // A failed install keeps the item ready and its version, so a further click tries again.
  if (!installed) tell(app, "Update Failed", "Failed to install update: " + installed.error());
}

}  // namespace tray_plugin
