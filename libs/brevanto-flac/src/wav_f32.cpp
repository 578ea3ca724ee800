#include "brevanto-flac/wav_f32.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brevanto_flac {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::uint16_t kMaxChannels = 64;
// The IEEE float sub-format GUID after its first two bytes (which carry the format tag).
constexpr std::array<std::uint8_t, 14> kSubformatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string errno_text() { return std::strerror(errno); }

std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

std::string wav_f32_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint64_t frames) {
  const std::uint64_t data = frames * channels * 4;
  std::string h;
  h += "RIFF";
  put32(h, clamp32(data + kWavF32HeaderBytes - 8));
  h += "WAVEfmt ";
  put32(h, 40);
  put16(h, 0xFFFE);
  put16(h, channels);
  put32(h, sample_rate);
  put32(h, sample_rate * channels * 4);
  put16(h, static_cast<std::uint16_t>(channels * 4));
  put16(h, 32);
  put16(h, 22);
  put16(h, 32);
  put32(h, channels == 1 ? 0x1 : 0x3);
  put16(h, 3);
  h.append(reinterpret_cast<const char*>(kSubformatTail.data()), kSubformatTail.size());
  h += "data";
  put32(h, clamp32(data));
  return h;
}

std::expected<WavF32Writer, std::string> WavF32Writer::create(const std::filesystem::path& path,
                                                              std::uint32_t sample_rate) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected(errno_text());
  std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer);
  const auto header = wav_f32_header(1, sample_rate, 0);
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return std::unexpected(errno_text());
  return WavF32Writer(std::move(file), sample_rate);
}

std::expected<void, std::string> WavF32Writer::write(std::span<const float> samples) {
  if (!file_) return std::unexpected(std::string("file is closed"));
  if (std::fwrite(samples.data(), sizeof(float), samples.size(), file_.get()) != samples.size()) {
    return std::unexpected(errno_text());
  }
  frames_ += samples.size();
  return {};
}

std::expected<void, std::string> WavF32Writer::write_zeros(std::uint64_t count) {
  static const std::vector<float> zeros(4096, 0.0f);
  while (count > 0) {
    const auto n = std::min<std::uint64_t>(count, zeros.size());
    if (auto r = write(std::span(zeros.data(), n)); !r) return r;
    count -= n;
  }
  return {};
}

std::expected<void, std::string> WavF32Writer::flush() {
  if (!file_) return std::unexpected(std::string("file is closed"));
  const auto header = wav_f32_header(1, rate_, frames_);
  if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size() || std::fflush(file_.get()) != 0 ||
      std::fseek(file_.get(), 0, SEEK_END) != 0) {
    return std::unexpected(errno_text());
  }
  return {};
}

std::expected<void, std::string> WavF32Writer::finalize() {
  auto flushed = flush();
  if (!flushed) return flushed;
  if (::fsync(fileno(file_.get())) != 0) return std::unexpected(errno_text());
  if (std::fclose(file_.release()) != 0) return std::unexpected(errno_text());
  return {};
}

void WavF32Writer::abandon() {
  if (!file_) return;
  (void)flush();
  file_.reset();
}

std::string WavFormat::describe() const {
  return "WavSpec { channels: " + std::to_string(channels) + ", sample_rate: " + std::to_string(sample_rate) +
         ", bits_per_sample: " + std::to_string(bits_per_sample) +
         ", sample_format: " + (tag == 3 ? "Float" : "Int") + " }";
}

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(errno_text());
  return from_file(std::move(file));
}

std::expected<WavReader, std::string> WavReader::from_file(FilePtr file) {
  WavReader reader(std::move(file));
  std::FILE* f = reader.file_.get();
  std::uint8_t riff[12];
  if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::unexpected(std::string("no RIFF/WAVE header"));
  }
  bool have_fmt = false;
  for (;;) {
    std::uint8_t chunk[8];
    if (std::fread(chunk, 1, 8, f) != 8) return std::unexpected(std::string("no data chunk"));
    const std::uint32_t size = get32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 64) return std::unexpected(std::string("invalid fmt chunk size"));
      std::uint8_t fmt[64];
      if (std::fread(fmt, 1, size, f) != size) return std::unexpected(std::string("truncated fmt chunk"));
      if (size % 2 == 1) (void)std::fgetc(f);
      auto& out = reader.format_;
      out.tag = get16(fmt);
      out.channels = get16(fmt + 2);
      out.sample_rate = get32(fmt + 4);
      out.bits_per_sample = get16(fmt + 14);
      if (out.tag == 0xFFFE) {
        if (size < 40) return std::unexpected(std::string("invalid extensible fmt chunk"));
        out.tag = get16(fmt + 24);
        if (std::memcmp(fmt + 26, kSubformatTail.data(), kSubformatTail.size()) != 0) out.tag = 0;
      }
      if (out.channels == 0 || out.channels > kMaxChannels) return std::unexpected(std::string("invalid channel count"));
      if (out.sample_rate == 0) return std::unexpected(std::string("invalid sample rate"));
      if (out.bits_per_sample == 0 || out.bits_per_sample > 64 || out.bits_per_sample % 8 != 0) {
        return std::unexpected(std::string("invalid bits per sample"));
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return std::unexpected(std::string("data chunk before fmt chunk"));
      reader.samples_left_ = size / (reader.format_.bits_per_sample / 8);
      return reader;
    } else {
      if (std::fseek(f, static_cast<long>(size) + (size % 2), SEEK_CUR) != 0) {
        return std::unexpected(std::string("truncated chunk"));
      }
    }
  }
}

std::expected<std::size_t, std::string> WavReader::read_f32(std::span<float> out) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), samples_left_));
  if (n == 0) return 0;
  if (std::fread(out.data(), sizeof(float), n, file_.get()) != n) {
    return std::unexpected(std::string("Failed to read enough bytes."));
  }
  samples_left_ -= n;
  return n;
}

}  // namespace brevanto_flac
