#pragma once
// A recursive file-system watcher on inotify with its own debouncer thread: one watch per folder below
// the root (links are not followed, a folder reached twice, by (device, inode), is watched once), and
// changes delivered in batches once a path has been quiet for `quiet` (900 ms), checked every `check`
// (225 ms). A rename inside the tree names the old and the new path (inotify's cookie pairs them); a
// move out reads as a removal, a move in as a creation, with the folder's contents then watched.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notify_plugin {

enum class ChangeKind { create, remove, modify_data, modify_name, modify_metadata, access };

struct Change {
  ChangeKind kind;
  std::filesystem::path path;  // absolute
  bool operator==(const Change&) const = default;
};

// A batch: the changes of the paths that went quiet, or an error (the kernel's queue overflowed).
struct ChangeBatch {
  std::vector<Change> changes;
  std::string error;  // set for an error batch
};

struct WatcherOptions {
  std::chrono::milliseconds quiet{900};
  std::chrono::milliseconds check{225};
};

class DirectoryWatcher {
 public:
  using Handler = std::function<void(const ChangeBatch&)>;

  // Watches `root` and every folder below it and starts the debouncer's thread, which calls `handler`.
  // Fails with the system's text when inotify cannot be set up or the root cannot be watched.
  static std::expected<std::unique_ptr<DirectoryWatcher>, std::string> start(const std::filesystem::path& root,
                                                                            Handler handler, WatcherOptions options = {});
  ~DirectoryWatcher();  // stops: ends the thread (a batch being handled is finished) and waits for it
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  std::size_t watched_folders() const;

  struct Impl;

 private:
  explicit DirectoryWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace notify_plugin
