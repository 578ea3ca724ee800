#include "notify-plugin/watcher.hpp"

#include <storage/io_error.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace notify_plugin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string errno_text(int error) { return storage::IoError::from_errno(error).message; }

}  // namespace

struct DirectoryWatcher::Impl {
  fs::path root;
  Handler handler;
  WatcherOptions options;
  int inotify = -1;
  int stop_fd = -1;
  std::thread thread;

  // Watched folders: by descriptor, and by (device, inode) so that no folder is watched twice.
  std::unordered_map<int, fs::path> folders;
  std::set<std::pair<dev_t, ino_t>> visited;
  mutable std::mutex folders_mutex;

  struct Pending {
    std::vector<ChangeKind> kinds;
    Clock::time_point last;
  };
  std::map<fs::path, Pending> pending;
  std::unordered_map<std::uint32_t, fs::path> moved_from;  // by cookie, until its MOVED_TO comes

  ~Impl() {
    if (inotify >= 0) ::close(inotify);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Watches `folder` and the folders below it (no links followed). `report` adds creations for what
  // is found, for a folder that arrived after the watch began. Fails only for `folder` itself.
  std::expected<void, std::string> watch_tree(const fs::path& folder, bool report) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(errno_text(ENOTDIR));
    {
      std::lock_guard lock(folders_mutex);
      if (!visited.insert({info.st_dev, info.st_ino}).second) return {};
    }
    const int wd = ::inotify_add_watch(inotify, folder.c_str(), kMask);
    if (wd < 0) return std::unexpected(errno_text(errno));
    {
      std::lock_guard lock(folders_mutex);
      folders[wd] = folder;
    }
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path child = it->path();
      if (report) note(child, ChangeKind::create);
      std::error_code kind_error;
      if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) (void)watch_tree(child, report);
    }
    return {};
  }

  void note(const fs::path& path, ChangeKind kind) {
    auto& entry = pending[path];
    entry.kinds.push_back(kind);
    entry.last = Clock::now();
  }

  // Folders moved inside the tree keep their watches: their paths follow.
  void rename_folders(const fs::path& from, const fs::path& to) {
    std::lock_guard lock(folders_mutex);
    for (auto& [wd, path] : folders) {
      if (path == from) path = to;
      else if (const auto rel = path.lexically_relative(from); !rel.empty() && *rel.begin() != "..") path = to / rel;
    }
  }

  void forget(int wd) {
    std::lock_guard lock(folders_mutex);
    folders.erase(wd);
  }

  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
    // A rename whose other half did not come: moved out of the tree.
    for (const auto& [cookie, path] : moved_from) note(path, ChangeKind::remove);
    moved_from.clear();
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      handler(ChangeBatch{{}, "the kernel's event queue overflowed"});
      return;
    }
    fs::path folder;
    {
      std::lock_guard lock(folders_mutex);
      const auto found = folders.find(event.wd);
      if (found == folders.end()) return;
      folder = found->second;
    }
    if (event.mask & IN_IGNORED) {
      forget(event.wd);
      return;
    }
    const bool is_dir = event.mask & IN_ISDIR;
    const fs::path path = event.len > 0 ? folder / event.name : folder;
    if (event.mask & IN_DELETE_SELF) {
      if (folder == root) note(root, ChangeKind::remove);
      return;  // a folder below is reported by its parent's IN_DELETE
    }
    if (event.mask & IN_CREATE) {
      note(path, ChangeKind::create);
      if (is_dir) (void)watch_tree(path, true);
    }
    if (event.mask & IN_DELETE) note(path, ChangeKind::remove);
    if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) note(path, ChangeKind::modify_data);
    if (event.mask & IN_ATTRIB) note(path, ChangeKind::modify_metadata);
    if (event.mask & IN_MOVED_FROM) moved_from[event.cookie] = path;
    if (event.mask & IN_MOVED_TO) {
      const auto from = moved_from.find(event.cookie);
      if (from != moved_from.end()) {
        note(from->second, ChangeKind::modify_name);
        note(path, ChangeKind::modify_name);
        if (is_dir) rename_folders(from->second, path);
        moved_from.erase(from);
      } else {
        note(path, ChangeKind::create);
        if (is_dir) (void)watch_tree(path, true);
      }
    }
  }

  // The paths quiet for the timeout, as one batch.
  void deliver_quiet() {
    const auto now = Clock::now();
    ChangeBatch batch;
    for (auto it = pending.begin(); it != pending.end();) {
      if (now - it->second.last < options.quiet) {
        ++it;
        continue;
      }
      for (auto kind : it->second.kinds) batch.changes.push_back({kind, it->first});
      it = pending.erase(it);
    }
    if (!batch.changes.empty()) handler(batch);
  }

  void run() {
    auto next_check = Clock::now() + options.check;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready > 0 && (fds[1].revents & POLLIN)) return;
      if (ready > 0 && (fds[0].revents & POLLIN)) read_events();
      if (Clock::now() >= next_check) {
        deliver_quiet();
        next_check = Clock::now() + options.check;
      }
    }
  }
};

DirectoryWatcher::DirectoryWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<DirectoryWatcher>, std::string> DirectoryWatcher::start(const fs::path& root, Handler handler,
                                                                                     WatcherOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  impl->handler = std::move(handler);
  impl->options = options;
  impl->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify < 0) return std::unexpected(errno_text(errno));
  impl->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->stop_fd < 0) return std::unexpected(errno_text(errno));
  if (auto watched = impl->watch_tree(root, false); !watched) return std::unexpected(watched.error());
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(std::move(impl)));
}

DirectoryWatcher::~DirectoryWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::size_t DirectoryWatcher::watched_folders() const {
  std::lock_guard lock(impl_->folders_mutex);
  return impl_->folders.size();
}

}  // namespace notify_plugin
