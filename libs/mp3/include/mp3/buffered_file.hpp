#pragma once
// A file written through a buffer of 8192 bytes, with an explicit flush to the storage device.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace mp3 {

class BufferedFile {
 public:
  // Creates or truncates `path`.
  static std::expected<BufferedFile, std::string> create(const std::filesystem::path& path);
  // Takes ownership of an open, writable descriptor.
  explicit BufferedFile(int fd);

  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  ~BufferedFile();

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Writes the buffer into the file.
  std::expected<void, std::string> flush();
  // flush(), then forces the file's contents to the storage device.
  std::expected<void, std::string> sync();
  void close();

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

std::string os_error_text(int error);

}  // namespace mp3
