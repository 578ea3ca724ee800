#include "file/crc32.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

namespace file {

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  uLong value = crc;
  while (!bytes.empty()) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), piece);
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, std::error_code> compute_file_crc32(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<char> buffer(64 * 1024);
  std::uint32_t crc = 0;
  for (;;) {
    const auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error(errno, std::system_category());
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    crc = crc32_of(std::string_view(buffer.data(), static_cast<std::size_t>(n)), crc);
  }
  ::close(fd);
  return crc;
}

}  // namespace file
