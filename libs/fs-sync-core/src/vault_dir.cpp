#include "fs-sync-core/vault_dir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <base/log.hpp>
#include <base/uuid.hpp>

#include "fs-sync-core/layout.hpp"

#include "path_checks.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

VaultError errno_error(int error) { return VaultError::io(std::error_code(error, std::generic_category())); }
VaultError outside() { return VaultError::path(path_code::path_outside_base); }

fs::path proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool is_link(int dirfd, const char* name) {
  struct stat info {};
  return ::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Follows the link `name` of `dir` to what it names, as a path-only descriptor checked to lie inside
// the root: -1 with errno when it leads nowhere, path_outside_base when it leads out.
VaultResult<int> follow_link_inside(const VaultDir& dir, const char* name) {
  Fd target(::openat(dir.fd(), name, O_PATH | O_CLOEXEC));
  if (target.get() < 0) return std::unexpected(errno_error(errno));
  const auto real = real_path_of(target.get());
  if (!real || !is_inside(dir.root(), *real)) return std::unexpected(outside());
  return target.release();
}

// `name`, a link in `dir`, opened with `flags` through what it leads to, once that is checked to lie
// inside the root.
VaultResult<int> reopen_link_inside(const VaultDir& dir, const char* name, int flags) {
  auto target = follow_link_inside(dir, name);
  if (!target) return std::unexpected(target.error());
  Fd checked(*target);
  const int reopened = ::open(proc_fd_path(checked.get()).c_str(), flags);
  if (reopened < 0) return std::unexpected(errno_error(errno));
  return reopened;
}

// One directory below `dir`, opened through a link only when it stays inside the root.
VaultResult<int> open_child_dir(const VaultDir& dir, const std::string& name) {
  const int fd = ::openat(dir.fd(), name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  const int error = errno;
  if ((error != ENOTDIR && error != ELOOP) || !is_link(dir.fd(), name.c_str())) return std::unexpected(errno_error(error));
  return reopen_link_inside(dir, name.c_str(), kDirFlags);
}

VaultDir with_root_of(const VaultDir& from, int fd, fs::path path) {
  return VaultDir(storage::DirHandle(fd, std::move(path)), std::make_shared<const fs::path>(from.root()));
}

}  // namespace

fs::path VaultDir::fd_path() const { return proc_fd_path(fd()); }

bool lies_inside(const fs::path& root, const fs::path& path) { return is_inside(root, path); }

std::optional<fs::path> real_path_of(int fd) {
  char buffer[PATH_MAX];
  const auto length = ::readlink(proc_fd_path(fd).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

VaultResult<VaultDir> open_vault_root(const fs::path& root, Missing missing) {
  if (missing == Missing::create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(VaultError::io(ec));
  }
  const int fd = ::open(root.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(errno_error(errno));
  storage::DirHandle handle(fd, root);
  auto real = real_path_of(fd);
  if (!real) return std::unexpected(errno_error(ENOENT));
  return VaultDir(std::move(handle), std::make_shared<const fs::path>(std::move(*real)));
}

VaultResult<VaultDir> open_vault_dir(const VaultDir& from, const fs::path& relative, Missing missing) {
  if (!storage::is_plain_relative(relative)) return std::unexpected(VaultError::path(path_code::path_traversal_not_allowed));
  const int first = ::fcntl(from.fd(), F_DUPFD_CLOEXEC, 0);
  if (first < 0) return std::unexpected(errno_error(errno));
  VaultDir current = with_root_of(from, first, from.path());
  for (const auto& part : relative) {
    const std::string name = part.native();
    auto child = open_child_dir(current, name);
    // Every component before a missing one exists and has been checked: what is made from here on
    // is new, below a directory inside the root.
    if (!child && child.error().code == std::errc::no_such_file_or_directory && missing == Missing::create) {
      if (::mkdirat(current.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno_error(errno));
      child = open_child_dir(current, name);
    }
    if (!child) return std::unexpected(child.error());
    current = with_root_of(current, *child, current.path() / part);
  }
  return current;
}

VaultResult<VaultDir> open_session_dir(const fs::path& sessions_base, std::string_view session_id, Missing missing) {
  if (!base::is_uuid_text(session_id)) return std::unexpected(VaultError::path(path_code::session_id_invalid));
  auto found = find_session_dir(sessions_base, session_id);
  if (!found) return std::unexpected(found.error());
  const fs::path relative = *found ? (*found)->lexically_relative(sessions_base) : fs::path(std::string(session_id));
  auto root = open_vault_root(sessions_base, missing);
  if (!root) return std::unexpected(root.error());
  return open_vault_dir(*root, relative, missing);
}

VaultResult<VaultDir> open_folder_dir(const fs::path& sessions_base, std::string_view folder_path, Missing missing) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  auto root = open_vault_root(sessions_base, missing);
  if (!root) return std::unexpected(root.error());
  return open_vault_dir(*root, *folder, missing);
}

VaultResult<VaultEntry> open_folder_entry(const fs::path& sessions_base, std::string_view folder_path,
                                          std::string_view root_error, Missing missing) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return std::unexpected(VaultError::path(root_error));
  const auto slash = folder->rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : folder->substr(0, slash);
  auto dir = open_folder_dir(sessions_base, parent, missing);
  if (!dir) return std::unexpected(dir.error());
  return VaultEntry{std::move(*dir), folder->substr(slash == std::string::npos ? 0 : slash + 1)};
}

VaultResult<EntryStatus> entry_status(const VaultDir& dir, std::string_view name) {
  const std::string file(name);
  EntryStatus status;
  if (::fstatat(dir.fd(), file.c_str(), &status.info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return status;
    return std::unexpected(errno_error(errno));
  }
  status.kind = EntryStatus::Kind::inside;
  if (!S_ISLNK(status.info.st_mode)) return status;
  status.is_link = true;
  auto target = follow_link_inside(dir, file.c_str());
  if (!target) {
    if (target.error().kind == VaultError::Kind::Path) status.kind = EntryStatus::Kind::outside;
    else if (target.error().code == std::errc::no_such_file_or_directory) status.kind = EntryStatus::Kind::absent;
    else return std::unexpected(target.error());
    return status;
  }
  Fd checked(*target);
  if (::fstat(checked.get(), &status.info) != 0) return std::unexpected(errno_error(errno));
  return status;
}

VaultResult<int> open_file_in(const VaultDir& dir, std::string_view name, int flags) {
  const std::string file(name);
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::openat(dir.fd(), file.c_str(), flags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error != ELOOP || !is_link(dir.fd(), file.c_str())) return std::unexpected(errno_error(error));
  return reopen_link_inside(dir, file.c_str(), flags);
}

VaultResult<void> write_new_file(const VaultDir& dir, const std::string& name, std::string_view data) {
  Fd fd(::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(errno_error(errno));
  int write_error = 0;
  while (!data.empty()) {
    const auto written = ::write(fd.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  if (write_error == 0) return {};
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) {
    base::log::warn(kLogTarget, "partial_attachment_not_removed",
                    {{"message", "Failed to remove partially written attachment"},
                     {"error", std::error_code(errno, std::generic_category()).message()}});
  }
  return std::unexpected(errno_error(write_error));
}

VaultResult<void> remove_entry(const VaultDir& dir, std::string_view name) {
  const std::string file(name);
  struct stat info {};
  if (::fstatat(dir.fd(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? VaultResult<void>() : std::unexpected(errno_error(errno));
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(dir.fd(), file.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno_error(errno));
    return {};
  }
  // The parent is this open directory; remove_all never follows a link below it.
  std::error_code ec;
  fs::remove_all(dir.fd_path() / file, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  return {};
}

}  // namespace fs_sync_core
