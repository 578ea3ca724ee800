#pragma once
// The "notify" plugin: no commands; the event "plugin:notify:file-changed" {path} for each file of the
// vault that another program creates, changes, renames or removes (changes.hpp says which), about
// 0.9 s after it went quiet. Files the application registered as its own writes (own_writes.hpp) in
// the last 2 s are held back. Watching starts with the first page load and ends at exit.
#include "notify-plugin/own_writes.hpp"
#include "notify-plugin/watcher.hpp"

#include <host/app_handle.hpp>
#include <host/event.hpp>
#include <host/plugin.hpp>
#include <json/schema.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace notify_plugin {

struct FileChanged {
  std::string path;
  bool operator==(const FileChanged&) const = default;
};
constexpr auto json_schema(json::tag<FileChanged>) {
  return json::record<FileChanged>("FileChanged", json::field("path", &FileChanged::path));
}

inline const host::Event<FileChanged> kFileChangedEvent{"plugin:notify:file-changed",
                                                        "A file of the vault changed outside the app (its vault-relative path)."};

// The managed state: the own-write table (shared with the running watcher's handler) and the watcher.
struct WatcherState {
  std::shared_ptr<OwnWriteTable> own_writes;
  std::shared_ptr<std::mutex> slot_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::unique_ptr<DirectoryWatcher>> watcher = std::make_shared<std::unique_ptr<DirectoryWatcher>>();
};

// The plugin, whose set-up manages a WatcherState holding `own_writes` and installs it as fs-sync's
// OwnWrites. `options` shortens the watcher's timings for tests.
host::Plugin init_notify_plugin(std::shared_ptr<OwnWriteTable> own_writes = std::make_shared<OwnWriteTable>(),
                                WatcherOptions options = {});

// Starts watching the vault folder unless a watcher runs; the settings' or the watcher's error text.
std::expected<void, std::string> start_watching(const host::AppHandle& app);
// Stops the watcher, if any, and empties the own-write table.
void stop_watching(const host::AppHandle& app);
bool record_own_writes(const host::AppHandle& app, const std::vector<std::string>& relative_paths);

}  // namespace notify_plugin
