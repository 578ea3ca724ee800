#include "host/stock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace host::stock {

std::expected<void, Error> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  auto fail = [&](const std::string& what) {
    return std::unexpected(Error(what + " " + path.string() + ": " + std::strerror(errno)));
  };
  std::error_code created;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), created);
  if (created) return std::unexpected(Error("failed to create " + path.parent_path().string() + ": " + created.message()));

  std::random_device random;
  const auto temp = path.parent_path() / (".tmp" + std::to_string(random()) + "-" + path.filename().string());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("failed to create a temporary file for");
  for (std::size_t written = 0; written < content.size();) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = fail("failed to write");
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = fail("failed to flush");
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = fail("failed to replace");
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

}  // namespace host::stock
