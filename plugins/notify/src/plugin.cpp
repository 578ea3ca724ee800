#include "notify-plugin/plugin.hpp"

#include "notify-plugin/changes.hpp"

#include <base/log.hpp>
#include <host/schema_types.hpp>
#include <host/types.hpp>
#include <settings-plugin/plugin.hpp>

#include <exception>

HOST_DESCRIBE_WITH(notify_plugin::FileChanged, describe_record)

namespace notify_plugin {

namespace {

constexpr std::string_view kTarget = "notify";

struct Timings {
  WatcherOptions options;
};

void report(const host::AppHandle& app, const std::filesystem::path& vault, OwnWriteTable& own_writes,
            const ChangeBatch& batch) {
  for (const auto& text : changed_texts(batch, vault)) {
    if (own_writes.holds(text)) continue;
    base::log::info(kTarget, "file_changed", {{"path", text}});
    try {
      app.emit(kFileChangedEvent, FileChanged{text});
    } catch (const std::exception&) {
      // the next change is emitted as usual
    }
  }
}

}  // namespace

std::expected<void, std::string> start_watching(const host::AppHandle& app) {
  const auto state = app.state<WatcherState>();
  std::lock_guard lock(*state.slot_mutex);
  if (*state.watcher) return {};
  auto vault = settings_plugin::vault_base(app);
  if (!vault) return std::unexpected(vault.error().to_string());
  const std::filesystem::path root(*vault);
  const auto options = app.try_state<Timings>();
  auto watcher = DirectoryWatcher::start(
      root, [app, root, own_writes = state.own_writes](const ChangeBatch& batch) { report(app, root, *own_writes, batch); },
      options ? options->options : WatcherOptions{});
  if (!watcher) return std::unexpected(watcher.error());
  *state.watcher = std::move(*watcher);
  return {};
}

void stop_watching(const host::AppHandle& app) {
  const auto state = app.try_state<WatcherState>();
  if (!state) return;
  std::unique_ptr<DirectoryWatcher> running;
  {
    std::lock_guard lock(*state->slot_mutex);
    running = std::move(*state->watcher);
  }
  running.reset();  // ends the debouncer's thread and waits for it
  state->own_writes->clear();
}

bool record_own_writes(const host::AppHandle& app, const std::vector<std::string>& relative_paths) {
  return app.state<WatcherState>().own_writes->record(relative_paths);
}

host::Plugin init_notify_plugin(std::shared_ptr<OwnWriteTable> own_writes, WatcherOptions options) {
  host::Plugin plugin;
  plugin.name = "notify";
  plugin.commands.event(kFileChangedEvent);
  plugin.setup = [own_writes, options](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(WatcherState{.own_writes = own_writes});
    app.manage(Timings{options});
    app.manage(std::shared_ptr<fs_sync_plugin::OwnWrites>(own_writes));
    return {};
  };
  plugin.on_page_load = [](host::AppHandle app, const host::PageLoad&) {
    if (auto started = start_watching(app); !started)
      base::log::error(kTarget, "failed_to_start_watcher", {{"error", started.error()}});
  };
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind == host::RunEvent::Kind::exit) stop_watching(app);
  };
  return plugin;
}

}  // namespace notify_plugin
