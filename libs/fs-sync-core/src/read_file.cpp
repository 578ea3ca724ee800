#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <base/utf8.hpp>

namespace fs_sync_core {

std::optional<std::string> read_small_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxReadBytes) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    bool failed = false;
    // A file that grew since fstat is read up to the limit and then refused.
    while (true) {
      if (filled == bytes.size()) {
        if (bytes.size() >= kMaxReadBytes + 1) break;
        bytes.resize(std::min(kMaxReadBytes + 1, std::max<std::size_t>(4096, bytes.size() * 2)));
      }
      const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (!failed && filled <= kMaxReadBytes && base::is_valid_utf8(bytes)) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace fs_sync_core
