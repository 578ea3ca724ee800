#include "brevanto-upload/clock_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brevanto_upload {

std::string clock_sample_line(const ClockSample& sample) { return json::to_text(sample); }

std::expected<void, storage::IoError> append_clock_sample(const std::filesystem::path& session_dir,
                                                          const ClockSample& sample) {
  const auto line = clock_sample_line(sample) + "\n";
  const auto path = session_dir / "clock.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(storage::IoError::from_errno(errno));
  const auto written = ::write(fd, line.data(), line.size());
  const int write_error = errno;
  ::close(fd);
  if (written < 0) return std::unexpected(storage::IoError::from_errno(write_error));
  if (static_cast<std::size_t>(written) != line.size())
    return std::unexpected(storage::IoError{"short write to clock.jsonl", {}});
  return {};
}

}  // namespace brevanto_upload
