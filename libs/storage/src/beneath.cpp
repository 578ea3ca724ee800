#include "storage/beneath.hpp"

#include "storage/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace storage {

namespace fs = std::filesystem;

DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

IoError error_at(int error, const fs::path& path) { return IoError::from_errno(error).with_suffix(" at path " + path.string()); }

// O_DIRECTORY | O_NOFOLLOW on a link fails with ENOTDIR; a link is reported as ELOOP, as for a file.
int refusal_of(int dirfd, const char* name, int error) {
  struct stat info {};
  if (error == ENOTDIR && ::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return ELOOP;
  return error;
}

}  // namespace

bool is_plain_relative(const fs::path& relative) {
  if (relative.has_root_path()) return false;
  for (const auto& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::expected<DirHandle, IoError> open_dir_beneath(const DirHandle& root, const fs::path& relative, Missing missing) {
  if (!is_plain_relative(relative))
    return std::unexpected(IoError{"path leaves its root", std::make_error_code(std::errc::invalid_argument)});
  const int first = ::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0);
  if (first < 0) return std::unexpected(error_at(errno, root.path()));
  DirHandle current(first, root.path());
  for (const auto& part : relative) {
    const auto path = current.path() / part;
    int fd = ::openat(current.fd(), part.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && missing == Missing::create) {
      if (::mkdirat(current.fd(), part.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(error_at(errno, path));
      fd = ::openat(current.fd(), part.c_str(), kDirFlags | O_NOFOLLOW);
    }
    if (fd < 0) return std::unexpected(error_at(refusal_of(current.fd(), part.c_str(), errno), path));
    current = DirHandle(fd, path);
  }
  return current;
}

std::expected<DirHandle, IoError> open_dir_beneath(const fs::path& root, const fs::path& relative, Missing missing) {
  if (missing == Missing::create) {
    if (auto error = create_private_directories(root))
      return std::unexpected(IoError::from_code(error).with_suffix(" at path " + root.string()));
  }
  const int fd = ::open(root.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(error_at(errno, root));
  return open_dir_beneath(DirHandle(fd, root), relative, missing);
}

std::expected<std::vector<DirEntry>, IoError> list_dir(const DirHandle& dir) {
  const int fd = ::openat(dir.fd(), ".", kDirFlags);
  if (fd < 0) return std::unexpected(error_at(errno, dir.path()));
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error_at(error, dir.path()));
  }
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_symlink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_symlink = ::fstatat(dir.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    }
    entries.push_back({std::string(name), is_symlink});
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return std::unexpected(error_at(error, dir.path()));
  return entries;
}

std::expected<int, IoError> open_file_in(const DirHandle& dir, std::string_view name) {
  const std::string file(name);
  const int fd = ::openat(dir.fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_at(errno, dir.path() / file));
  return fd;
}

std::expected<void, IoError> remove_file_in(const DirHandle& dir, std::string_view name) {
  const std::string file(name);
  if (::unlinkat(dir.fd(), file.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(error_at(errno, dir.path() / file));
  return {};
}

std::expected<void, IoError> remove_empty_dir_in(const DirHandle& dir, std::string_view name) {
  const std::string entry(name);
  if (::unlinkat(dir.fd(), entry.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(error_at(errno, dir.path() / entry));
  return {};
}

}  // namespace storage
