#pragma once
// The raw segments' WAV files: mono or multi-channel 32-bit float in the extensible layout (a 68-byte
// header: fmt chunk of 40 bytes, format tag 0xFFFE, IEEE float sub-format). The writer rewrites the RIFF
// and data sizes on every flush; the reader checks the header before any field sizes a buffer.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace brevanto_flac {

inline constexpr std::size_t kWavF32HeaderBytes = 68;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The 68-byte header of a float file with `frames` frames.
std::string wav_f32_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint64_t frames);

class WavF32Writer {
 public:
  // Creates or truncates `path` and writes the header with zero sizes. Mono.
  static std::expected<WavF32Writer, std::string> create(const std::filesystem::path& path, std::uint32_t sample_rate);

  std::expected<void, std::string> write(std::span<const float> samples);
  std::expected<void, std::string> write_zeros(std::uint64_t count);
  // Rewrites the sizes for what was written and writes the buffer out; writing goes on at the end.
  std::expected<void, std::string> flush();
  // flush(), fsync and close.
  std::expected<void, std::string> finalize();
  // Closes after a failure: tries to leave the sizes right, ignoring errors.
  void abandon();

  std::uint64_t frames() const { return frames_; }

 private:
  WavF32Writer(FilePtr file, std::uint32_t rate) : file_(std::move(file)), rate_(rate) {}
  FilePtr file_;
  std::uint32_t rate_;
  std::uint64_t frames_ = 0;
};

struct WavFormat {
  std::uint16_t tag = 0;  // 1 integer PCM, 3 IEEE float (the extensible layout's sub-format)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float32() const { return tag == 3 && bits_per_sample == 32; }
  std::string describe() const;
};

class WavReader {
 public:
  // Fails on a missing file or a header that is not RIFF/WAVE with a valid fmt chunk before "data".
  static std::expected<WavReader, std::string> open(const std::filesystem::path& path);
  static std::expected<WavReader, std::string> from_file(FilePtr file);

  const WavFormat& format() const { return format_; }
  std::uint64_t samples_left() const { return samples_left_; }
  // Reads up to out.size() float samples; fails on a short read.
  std::expected<std::size_t, std::string> read_f32(std::span<float> out);
  std::FILE* file() const { return file_.get(); }

 private:
  explicit WavReader(FilePtr file) : file_(std::move(file)) {}
  FilePtr file_;
  WavFormat format_;
  std::uint64_t samples_left_ = 0;
};

}  // namespace brevanto_flac
