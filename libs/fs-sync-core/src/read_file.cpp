#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <base/utf8.hpp>

namespace fs_sync_core {

std::expected<std::string, std::error_code> read_regular_fd(int fd, std::size_t max_bytes) {
  const auto system_error = [](int error) { return std::unexpected(std::error_code(error, std::generic_category())); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return system_error(EFBIG);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  // A file that grew since fstat is read on, up to the limit.
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > max_bytes) break;
      bytes.resize(std::min(max_bytes + 1, std::max<std::size_t>(4096, bytes.size() * 2)));
    }
    const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes) return system_error(EFBIG);
  bytes.resize(filled);
  return bytes;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto bytes = read_regular_fd(fd, max_bytes);
  ::close(fd);
  return bytes;
}

VaultResult<std::string> read_vault_file(const VaultDir& dir, std::string_view name, std::size_t max_bytes) {
  auto fd = open_file_in(dir, name, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_regular_fd(*fd, max_bytes);
  ::close(*fd);
  if (!bytes) return std::unexpected(VaultError::io(bytes.error()));
  return std::move(*bytes);
}

std::optional<std::string> read_small_text_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxReadBytes);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_small_text_file(const VaultDir& dir, std::string_view name) {
  auto bytes = read_vault_file(dir, name, kMaxReadBytes);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace fs_sync_core
