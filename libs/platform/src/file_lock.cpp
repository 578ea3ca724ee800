#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closing the only descriptor of the open file drops its flock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<FileLock, LockError> try_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(LockError{LockError::Kind::failed,
                                     "failed to open " + path.string() + ": " + std::generic_category().message(error)});
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::unexpected(
          LockError{LockError::Kind::held_by_another, path.string() + " is locked by another process"});
    }
    return std::unexpected(
        LockError{LockError::Kind::failed, "failed to lock " + path.string() + ": " + std::generic_category().message(error)});
  }
  return FileLock(fd, path);
}

}  // namespace platform
