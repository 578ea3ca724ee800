#pragma once
// RIFF/WAVE files: a reader of integer and float samples (plain and extensible format layouts) and a
// writer. The writer's float files have the 68-byte extensible header (fmt chunk of 40 bytes, format
// tag 0xFFFE, IEEE float sub-format); integer files the 44-byte plain header. Sizes are rewritten on
// finalize(); append() continues an existing float or integer file after its last sample.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace audio_utils {

enum class SampleFormat { Int, Float };

struct WavSpec {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t bits_per_sample = 32;
  SampleFormat format = SampleFormat::Float;
  // Speaker positions of a float (extensible) file; 0: the usual ones for the channel count (front
  // centre for mono, front left and right for stereo).
  std::uint32_t channel_mask = 0;
};

class WavReader {
 public:
  // Fails when the file cannot be opened or its header is not a RIFF/WAVE header with a fmt chunk
  // before the data chunk.
  static std::expected<WavReader, std::string> open(const std::filesystem::path& path);
  // The same over a file the caller has opened (and perhaps locked); the reader owns it from here.
  static std::expected<WavReader, std::string> from_file(std::FILE* file);

  const WavSpec& spec() const { return spec_; }
  // Samples in the data chunk, all channels together.
  std::uint32_t sample_count() const { return sample_count_; }
  std::uint16_t bytes_per_sample() const { return bytes_per_sample_; }
  // Byte offset of the data chunk's first sample.
  std::uint64_t data_offset() const { return data_offset_; }

  // The next integer sample at the file's width (8-bit values as the stored byte minus 128, 24-bit
  // sign-extended); "Failed to read enough bytes." when the data ends early.
  std::expected<std::int32_t, std::string> read_int();
  std::expected<float, std::string> read_float();
  // Up to out.size() 32-bit float samples, fewer once the data chunk is used up (0 at its end).
  std::expected<std::size_t, std::string> read_floats(std::span<float> out);
  std::uint32_t samples_left() const { return sample_count_ - samples_read_; }
  // Moves to sample `index` of the data chunk (all channels counted); at or past the end, the next
  // read gives nothing.
  std::expected<void, std::string> seek_sample(std::uint64_t index);

 private:
  WavReader() = default;
  static std::expected<WavReader, std::string> read_header(WavReader reader);
  std::expected<void, std::string> read_exact(std::uint8_t* out, std::size_t n);

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  WavSpec spec_;
  std::uint16_t bytes_per_sample_ = 0;
  std::uint32_t sample_count_ = 0;
  std::uint32_t samples_read_ = 0;
  std::uint64_t data_offset_ = 0;
};

class WavWriter {
 public:
  // Creates or truncates `path` and writes the header. Float files must be 32-bit; integer files 8,
  // 16, 24 or 32-bit.
  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path, const WavSpec& spec);
  // Opens an existing file written in one of the writer's layouts and continues after its samples.
  static std::expected<WavWriter, std::string> append(const std::filesystem::path& path);

  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  // Finalizes, ignoring errors, when finalize() was not called.
  ~WavWriter();

  const WavSpec& spec() const { return spec_; }
  std::uint32_t samples_written() const { return static_cast<std::uint32_t>(data_bytes_ / (spec_.bits_per_sample / 8)); }

  std::expected<void, std::string> write_float(float sample);
  std::expected<void, std::string> write_int(std::int32_t sample);
  std::expected<void, std::string> write_floats(std::span<const float> samples);
  // A failed write keeps what the file did not take in the buffer (at most the buffer's size) and the
  // next write or flush starts with it. This instead forgets it and cuts the data back to the whole
  // frames already in the file, so that finalize() can close the file in place on a full disk.
  std::expected<void, std::string> keep_only_written();
  // Writes the chunk sizes into the header and flushes the buffer into the file.
  std::expected<void, std::string> flush_header();
  // flush_header(), then has the file's contents reach the device (fsync).
  std::expected<void, std::string> sync();
  // flush_header(), then closes the file.
  std::expected<void, std::string> finalize();

 private:
  WavWriter() = default;
  std::expected<void, std::string> put(const std::uint8_t* bytes, std::size_t n);
  std::expected<void, std::string> drain();

  int fd_ = -1;
  WavSpec spec_;
  std::uint32_t header_size_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The header bytes the writer puts in front of `data_bytes` bytes of samples.
std::vector<std::uint8_t> wav_header(const WavSpec& spec, std::uint32_t data_bytes);

}  // namespace audio_utils
