#include "file_chunks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace file {

std::error_code read_file_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& each) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::system_category());
  std::vector<char> buffer(64 * 1024);
  std::error_code error;
  for (;;) {
    const auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::system_category());
      break;
    }
    if (n == 0) break;
    each(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return error;
}

}  // namespace file
