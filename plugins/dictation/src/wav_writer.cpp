#include "dictation-plugin/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dictation {
namespace {

constexpr std::size_t kBufferSize = 8192;

void put_u16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::array<unsigned char, kWavHeaderSize> header_bytes() {
  std::array<unsigned char, kWavHeaderSize> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 40);
  put_u16(h.data() + 20, 0xFFFE);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, kDictationSampleRate);
  put_u32(h.data() + 28, kDictationSampleRate * 4);
  put_u16(h.data() + 32, 4);
  put_u16(h.data() + 34, 32);
  put_u16(h.data() + 36, 22);
  put_u16(h.data() + 38, 32);
  put_u32(h.data() + 40, 1);
  static constexpr unsigned char kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(h.data() + 44, kFloatSubFormat, 16);
  std::memcpy(h.data() + 60, "data", 4);
  return h;
}

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, std::string> write_all_at(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

}  // namespace

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  WavWriter writer(fd);
  const auto header = header_bytes();
  writer.buffer_.assign(header.begin(), header.end());
  return writer;
}

WavWriter::WavWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      data_bytes_(other.data_bytes_),
      finalized_(other.finalized_) {}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  if (!finalized_) (void)patch_header();
  ::close(fd_);
}

std::expected<void, std::string> WavWriter::flush() {
  if (buffer_.empty()) return {};
  // The buffer always ends at the file's current end: the header, then the samples in order.
  const off_t offset = static_cast<off_t>(kWavHeaderSize) + data_bytes_ - static_cast<off_t>(buffer_.size());
  auto written = write_all_at(fd_, buffer_.data(), buffer_.size(), offset);
  buffer_.clear();
  return written;
}

std::expected<void, std::string> WavWriter::write_sample(float sample) { return write_samples(&sample, 1); }

std::expected<void, std::string> WavWriter::write_samples(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (buffer_.size() + 4 > kBufferSize) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    unsigned char bytes[4];
    put_u32(bytes, bits);
    buffer_.insert(buffer_.end(), bytes, bytes + 4);
    data_bytes_ += 4;
  }
  return {};
}

std::expected<void, std::string> WavWriter::patch_header() {
  if (auto flushed = flush(); !flushed) return flushed;
  unsigned char size[4];
  put_u32(size, data_bytes_ + 60);
  if (auto riff = write_all_at(fd_, size, 4, 4); !riff) return riff;
  put_u32(size, data_bytes_);
  return write_all_at(fd_, size, 4, 64);
}

std::expected<void, std::string> WavWriter::finalize() {
  finalized_ = true;
  auto patched = patch_header();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && patched) return std::unexpected(errno_text(errno));
  return patched;
}

}  // namespace dictation
