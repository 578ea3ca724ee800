#include "tracing/rotating_log_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tracing {
namespace fs = std::filesystem;

namespace {

IoError not_open() { return IoError{std::make_error_code(std::errc::bad_file_descriptor), "log file is not open"}; }

// Deletes `path` as a file; a missing file is no error.
std::expected<void, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Replaces `to` with `from`; a missing `from` is no error.
std::expected<void, IoError> move_over(const fs::path& from, const fs::path& to) {
  if (auto removed = remove_file(to); !removed) return removed;
  if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

RotatingLogWriter::RotatingLogWriter(fs::path path, std::uint64_t max_bytes, unsigned max_rotated)
    : path_(std::move(path)), max_bytes_(max_bytes), max_rotated_(max_rotated) {}

RotatingLogWriter::~RotatingLogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingLogWriter::numbered(unsigned n) const {
  fs::path p = path_;
  p += "." + std::to_string(n);
  return p;
}

std::expected<void, IoError> RotatingLogWriter::reopen() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  written_ = static_cast<std::uint64_t>(info.st_size);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

std::expected<void, IoError> RotatingLogWriter::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::expected<void, IoError> moved = remove_file(numbered(max_rotated_));
  for (unsigned n = max_rotated_; moved && n > 1; --n) moved = move_over(numbered(n - 1), numbered(n));
  if (moved && max_rotated_ > 0) moved = move_over(path_, numbered(1));
  auto reopened = reopen();
  if (!moved) return moved;
  return reopened;
}

std::expected<std::size_t, IoError> RotatingLogWriter::write(std::string_view bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (written_ >= max_bytes_) {
      if (auto rotated = rotate(); !rotated) return std::unexpected(std::move(rotated.error()));
    }
    if (fd_ < 0) return std::unexpected(not_open());
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes_ - written_, rest.size()));
    ssize_t accepted;
    do {
      accepted = ::write(fd_, rest.data(), room);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return std::unexpected(IoError::from_errno(errno));
    if (accepted == 0) {
      return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "failed to write application log"});
    }
    written_ += static_cast<std::uint64_t>(accepted);
    rest.remove_prefix(static_cast<std::size_t>(accepted));
  }
  return bytes.size();
}

std::expected<void, IoError> RotatingLogWriter::flush() {
  if (fd_ < 0) return std::unexpected(not_open());
  return {};
}

std::expected<void, IoError> delete_rolled_log_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool rolled = name.size() > 4 && name.starts_with("log.");
    for (std::size_t i = 4; rolled && i < name.size(); ++i) {
      rolled = (name[i] >= '0' && name[i] <= '9') || name[i] == '-';
    }
    if (rolled) ::unlink(it->path().c_str());
  }
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  return {};
}

}  // namespace tracing
