#pragma once
// The dictation's WAV file: mono 16 kHz 32-bit float samples behind a 68-byte extensible header, written
// through an 8192-byte buffer. Both size fields are 0 until the header is patched by finalize(), or by
// the destructor when finalize() was never called (its errors then ignored), so a torn-down recording
// still leaves a file whose header covers the samples written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "dictation-plugin/records.hpp"

namespace dictation {

inline constexpr std::size_t kWavHeaderSize = 68;

class WavWriter {
 public:
  // Creates or truncates the file (mode 0600 when created) and buffers the header. The error is the
  // file system's text.
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  ~WavWriter();

  std::expected<void, std::string> write_sample(float sample);
  std::expected<void, std::string> write_samples(const float* samples, std::size_t count);
  // Patches the header, flushes and closes; the file is closed whatever fails.
  std::expected<void, std::string> finalize();

 private:
  explicit WavWriter(int fd);
  std::expected<void, std::string> flush();
  std::expected<void, std::string> patch_header();

  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::uint32_t data_bytes_ = 0;
  bool finalized_ = false;
};

}  // namespace dictation
