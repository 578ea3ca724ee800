#include "storage/read_text.hpp"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace storage {

std::expected<std::optional<std::string>, IoError> read_text_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(IoError::from_errno(errno));
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = IoError::from_errno(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
    return std::unexpected(IoError{"stream did not contain valid UTF-8", std::make_error_code(std::errc::illegal_byte_sequence)});
  return std::optional<std::string>(std::move(text));
}

}  // namespace storage
