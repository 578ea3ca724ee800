#include "audio-utils/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace audio_utils {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;
// The sub-format GUIDs' tail; their first two bytes are the plain format tag.
constexpr std::array<std::uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint16_t kMaxChannels = 1024;

std::string os_error_text(int error) {
  auto code = std::error_code(error, std::generic_category());
  return code.message() + " (os error " + std::to_string(error) + ")";
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The bytes of a header, in place: the writer rewrites its header at every flush.
struct HeaderBytes {
  std::array<std::uint8_t, 68> bytes{};
  std::size_t size = 0;
  void push_back(std::uint8_t byte) { bytes[size++] = byte; }
};

template <class Out>
void put16(Out& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
template <class Out>
void put32(Out& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <class Out>
void put_tag(Out& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::uint32_t channel_mask(std::uint16_t channels) {
  if (channels == 1) return 0x4;
  if (channels == 2) return 0x3;
  return channels < 18 ? (1u << channels) - 1 : 0;
}

bool extensible_layout(const WavSpec& spec) { return spec.format == SampleFormat::Float; }

}  // namespace

namespace {

template <class Out>
void write_header(Out& out, const WavSpec& spec, std::uint32_t data_bytes) {
  const bool extensible = extensible_layout(spec);
  const std::uint32_t fmt_size = extensible ? 40 : 16;
  const std::uint16_t block_align = static_cast<std::uint16_t>(spec.channels * (spec.bits_per_sample / 8));
  put_tag(out, "RIFF");
  put32(out, 4 + 8 + fmt_size + 8 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, fmt_size);
  put16(out, extensible ? kTagExtensible : kTagPcm);
  put16(out, spec.channels);
  put32(out, spec.sample_rate);
  put32(out, spec.sample_rate * block_align);
  put16(out, block_align);
  put16(out, spec.bits_per_sample);
  if (extensible) {
    put16(out, 22);
    put16(out, spec.bits_per_sample);
    put32(out, spec.channel_mask != 0 ? spec.channel_mask : channel_mask(spec.channels));
    put16(out, kTagFloat);
    for (const auto byte : kGuidTail) out.push_back(byte);
  }
  put_tag(out, "data");
  put32(out, data_bytes);
}

}  // namespace

std::vector<std::uint8_t> wav_header(const WavSpec& spec, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(68);
  write_header(out, spec, data_bytes);
  return out;
}

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::unexpected(os_error_text(errno));
  return from_file(file);
}

std::expected<WavReader, std::string> WavReader::from_file(std::FILE* file) {
  WavReader reader;
  reader.file_.reset(file);
  if (!reader.file_) return std::unexpected("no file");
  std::setvbuf(reader.file_.get(), nullptr, _IOFBF, 8192);
  return read_header(std::move(reader));
}

std::expected<WavReader, std::string> WavReader::read_header(WavReader reader) {
  std::uint8_t riff[12];
  if (!reader.read_exact(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected("no RIFF/WAVE header found");
  std::uint64_t offset = 12;
  bool have_format = false;
  std::uint16_t tag = 0, block_align = 0;
  for (;;) {
    std::uint8_t chunk[8];
    if (!reader.read_exact(chunk, 8)) return std::unexpected("no data chunk found");
    offset += 8;
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The size field is checked before it sizes the read.
      if (size < 16 || size > 64) return std::unexpected("invalid fmt chunk size " + std::to_string(size));
      std::array<std::uint8_t, 64> fmt{};
      if (!reader.read_exact(fmt.data(), size)) return std::unexpected("truncated fmt chunk");
      tag = le16(fmt.data());
      reader.spec_.channels = le16(fmt.data() + 2);
      reader.spec_.sample_rate = le32(fmt.data() + 4);
      block_align = le16(fmt.data() + 12);
      reader.spec_.bits_per_sample = le16(fmt.data() + 14);
      if (tag == kTagExtensible) {
        if (size < 40) return std::unexpected("extensible fmt chunk too short");
        if (std::memcmp(fmt.data() + 26, kGuidTail.data(), kGuidTail.size()) != 0)
          return std::unexpected("unsupported sub-format");
        tag = le16(fmt.data() + 24);
        reader.spec_.channel_mask = le32(fmt.data() + 20);
      }
      offset += size + (size & 1);
      if (size & 1) std::fgetc(reader.file_.get());
      have_format = true;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::unexpected("data chunk before fmt chunk");
      if (tag != kTagPcm && tag != kTagFloat) return std::unexpected("unsupported format tag " + std::to_string(tag));
      if (reader.spec_.channels == 0 || reader.spec_.channels > kMaxChannels)
        return std::unexpected("invalid channel count " + std::to_string(reader.spec_.channels));
      if (reader.spec_.sample_rate == 0) return std::unexpected("invalid sample rate 0");
      if (block_align == 0 || block_align % reader.spec_.channels != 0)
        return std::unexpected("invalid block alignment " + std::to_string(block_align));
      reader.bytes_per_sample_ = static_cast<std::uint16_t>(block_align / reader.spec_.channels);
      if (reader.bytes_per_sample_ > 4) return std::unexpected("unsupported sample width");
      if (reader.spec_.bits_per_sample > 8u * reader.bytes_per_sample_ && reader.spec_.bits_per_sample <= 32)
        return std::unexpected("bits per sample exceed the block alignment");
      reader.spec_.format = tag == kTagFloat ? SampleFormat::Float : SampleFormat::Int;
      reader.sample_count_ = size / reader.bytes_per_sample_;
      reader.data_offset_ = offset;
      return reader;
    }
    // Other chunks are skipped without reading them into memory.
    const std::uint64_t skip = static_cast<std::uint64_t>(size) + (size & 1);
    if (std::fseek(reader.file_.get(), static_cast<long>(skip), SEEK_CUR) != 0) return std::unexpected("truncated chunk");
    offset += skip;
  }
}

std::expected<void, std::string> WavReader::read_exact(std::uint8_t* out, std::size_t n) {
  if (std::fread(out, 1, n, file_.get()) != n) return std::unexpected("Failed to read enough bytes.");
  return {};
}

std::expected<std::int32_t, std::string> WavReader::read_int() {
  std::uint8_t b[4] = {};
  if (auto read = read_exact(b, bytes_per_sample_); !read) return std::unexpected(read.error());
  ++samples_read_;
  switch (bytes_per_sample_) {
    case 1: return static_cast<std::int32_t>(b[0]) - 128;
    case 2: return static_cast<std::int16_t>(le16(b));
    case 3: return static_cast<std::int32_t>(le32(b) << 8) >> 8;
    default: return static_cast<std::int32_t>(le32(b));
  }
}

std::expected<float, std::string> WavReader::read_float() {
  if (bytes_per_sample_ != 4) return std::unexpected("float samples must be 32-bit");
  std::uint8_t b[4];
  if (auto read = read_exact(b, 4); !read) return std::unexpected(read.error());
  ++samples_read_;
  float value;
  const std::uint32_t bits = le32(b);
  std::memcpy(&value, &bits, 4);
  return value;
}

std::expected<std::size_t, std::string> WavReader::read_floats(std::span<float> out) {
  if (bytes_per_sample_ != 4 || spec_.format != SampleFormat::Float) return std::unexpected("float samples must be 32-bit");
  const std::size_t n = std::min<std::size_t>(out.size(), samples_left());
  static_assert(std::endian::native == std::endian::little, "samples are stored little-endian");
  if (auto read = read_exact(reinterpret_cast<std::uint8_t*>(out.data()), n * 4); !read) return std::unexpected(read.error());
  samples_read_ += static_cast<std::uint32_t>(n);
  return n;
}

std::expected<void, std::string> WavReader::seek_sample(std::uint64_t index) {
  const std::uint32_t target = static_cast<std::uint32_t>(std::min<std::uint64_t>(index, sample_count_));
  const std::uint64_t offset = data_offset_ + static_cast<std::uint64_t>(target) * bytes_per_sample_;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
    return std::unexpected(os_error_text(errno));
  samples_read_ = target;
  return {};
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spec_(other.spec_),
      header_size_(other.header_size_),
      data_bytes_(other.data_bytes_),
      buffer_(std::move(other.buffer_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)finalize();
    fd_ = std::exchange(other.fd_, -1);
    spec_ = other.spec_;
    header_size_ = other.header_size_;
    data_bytes_ = other.data_bytes_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (fd_ >= 0) (void)finalize();
}

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
  const bool supported = spec.format == SampleFormat::Float
                             ? spec.bits_per_sample == 32
                             : (spec.bits_per_sample == 8 || spec.bits_per_sample == 16 ||
                                spec.bits_per_sample == 24 || spec.bits_per_sample == 32);
  if (!supported) return std::unexpected("unsupported sample layout");
  if (spec.channels == 0 || spec.sample_rate == 0) return std::unexpected("invalid WAV spec");
  WavWriter writer;
  writer.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (writer.fd_ < 0) return std::unexpected(os_error_text(errno));
  writer.spec_ = spec;
  writer.buffer_ = wav_header(spec, 0);
  writer.header_size_ = static_cast<std::uint32_t>(writer.buffer_.size());
  writer.buffer_.reserve(kWriteBuffer);
  return writer;
}

std::expected<WavWriter, std::string> WavWriter::append(const std::filesystem::path& path) {
  auto reader = WavReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  const auto& spec = reader->spec();
  const auto expected_header = wav_header(spec, 0);
  if (reader->data_offset() != expected_header.size() || reader->bytes_per_sample() * 8 != spec.bits_per_sample)
    return std::unexpected("not a file in the writer's layout");
  WavWriter writer;
  writer.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer.fd_ < 0) return std::unexpected(os_error_text(errno));
  writer.spec_ = spec;
  writer.header_size_ = static_cast<std::uint32_t>(expected_header.size());
  // The samples on disk count, not the header's sizes: a writer that stopped before rewriting its
  // header (a crash) left them stale. A torn last frame is cut off.
  struct stat info {};
  if (::fstat(writer.fd_, &info) != 0) {
    auto text = os_error_text(errno);
    ::close(std::exchange(writer.fd_, -1));
    return std::unexpected(text);
  }
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(reader->bytes_per_sample()) * spec.channels;
  const std::uint64_t on_disk = static_cast<std::uint64_t>(info.st_size) > writer.header_size_
                                    ? static_cast<std::uint64_t>(info.st_size) - writer.header_size_
                                    : 0;
  writer.data_bytes_ = std::min<std::uint64_t>(on_disk - on_disk % frame_bytes,
                                               std::numeric_limits<std::uint32_t>::max() - writer.header_size_);
  writer.data_bytes_ -= writer.data_bytes_ % frame_bytes;
  const auto end = static_cast<off_t>(writer.header_size_ + writer.data_bytes_);
  if (::ftruncate(writer.fd_, end) != 0 || ::lseek(writer.fd_, end, SEEK_SET) != end) {
    auto text = os_error_text(errno);
    ::close(std::exchange(writer.fd_, -1));
    return std::unexpected(text);
  }
  writer.buffer_.reserve(kWriteBuffer);
  return writer;
}

std::expected<void, std::string> WavWriter::drain() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    auto n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // What reached the file leaves the buffer, so that a later call goes on exactly where this
      // one stopped (a full disk that gets room again).
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
      return std::unexpected(os_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> WavWriter::keep_only_written() {
  if (fd_ < 0) return std::unexpected("WAV file already finalized");
  buffer_.clear();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(os_error_text(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t frame_bytes = std::uint64_t{spec_.bits_per_sample / 8u} * spec_.channels;
  const std::uint64_t on_disk = size > header_size_ ? size - header_size_ : 0;
  data_bytes_ = std::min(data_bytes_, on_disk - on_disk % frame_bytes);
  const auto end = static_cast<off_t>(header_size_ + data_bytes_);
  if (size > static_cast<std::uint64_t>(end) && ::ftruncate(fd_, end) != 0) return std::unexpected(os_error_text(errno));
  if (::lseek(fd_, end, SEEK_SET) != end) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> WavWriter::put(const std::uint8_t* bytes, std::size_t n) {
  if (fd_ < 0) return std::unexpected("WAV file already finalized");
  if (header_size_ + data_bytes_ + n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("WAV data chunk is full");
  if (buffer_.size() + n > kWriteBuffer)
    if (auto drained = drain(); !drained) return drained;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  data_bytes_ += n;
  return {};
}

std::expected<void, std::string> WavWriter::write_float(float sample) {
  if (spec_.format != SampleFormat::Float) return std::unexpected("not a float WAV file");
  std::uint32_t bits;
  std::memcpy(&bits, &sample, 4);
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  return put(b, 4);
}

std::expected<void, std::string> WavWriter::write_int(std::int32_t sample) {
  if (spec_.format != SampleFormat::Int) return std::unexpected("not an integer WAV file");
  const auto width = spec_.bits_per_sample / 8u;
  auto bits = static_cast<std::uint32_t>(width == 1 ? sample + 128 : sample);
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  return put(b, width);
}

std::expected<void, std::string> WavWriter::write_floats(std::span<const float> samples) {
  if (spec_.format != SampleFormat::Float) return std::unexpected("not a float WAV file");
  static_assert(std::endian::native == std::endian::little, "samples are stored little-endian");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
  std::size_t left = samples.size() * 4;
  // In pieces no larger than the buffer, so that the buffer is used as for single samples.
  while (left > 0) {
    const std::size_t n = std::min(left, kWriteBuffer);
    if (auto put_ = put(bytes, n); !put_) return put_;
    bytes += n;
    left -= n;
  }
  return {};
}

std::expected<void, std::string> WavWriter::sync() {
  if (auto flushed = flush_header(); !flushed) return flushed;
  if (::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> WavWriter::flush_header() {
  if (fd_ < 0) return std::unexpected("WAV file already finalized");
  if (auto drained = drain(); !drained) return drained;
  HeaderBytes header;
  write_header(header, spec_, static_cast<std::uint32_t>(data_bytes_));
  if (::pwrite(fd_, header.bytes.data(), header.size, 0) != static_cast<ssize_t>(header.size))
    return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> WavWriter::finalize() {
  auto flushed = flush_header();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  return flushed;
}

}  // namespace audio_utils
