#include "mp3/buffered_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mp3 {

namespace {
constexpr std::size_t kBufferSize = 8192;
}

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) + ")";
}

std::expected<BufferedFile, std::string> BufferedFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return BufferedFile(fd);
}

BufferedFile::BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

BufferedFile::~BufferedFile() { close(); }

void BufferedFile::close() {
  if (fd_ >= 0) {
    (void)flush();
    ::close(std::exchange(fd_, -1));
  }
}

std::expected<void, std::string> BufferedFile::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize)
    if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= kBufferSize) {
    buffer_.assign(bytes.begin(), bytes.end());
    return flush();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, std::string> BufferedFile::flush() {
  if (fd_ < 0) return std::unexpected("file is closed");
  std::size_t done = 0;
  while (done < buffer_.size()) {
    auto n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> BufferedFile::sync() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace mp3
