#include "tessarin-client/adapter/argmax/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio-utils/decoder.hpp"

namespace tessarin_client::argmax {

namespace {

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// What a failed decode or write ends the spool with.
struct SpoolError {
  std::string text;
  SpoolError(std::string t) : text(std::move(t)) {}
  SpoolError(const audio_utils::AudioUtilsError& e) : text(e.to_string()) {}
};

}  // namespace

std::expected<SpoolFile, std::string> SpoolFile::create() {
  const std::string dir = temp_dir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = dir + "/.tmpXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("failed to create the audio spool"));
    ::unlink(pattern.c_str());
  }
  return SpoolFile(fd);
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno_text("failed to write the audio spool"));
    if (written == 0) return std::unexpected(std::string("failed to write the audio spool: no bytes taken"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::size_t, std::string> SpoolFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    const auto got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("failed to read the audio spool"));
    return static_cast<std::size_t>(got);
  }
}

std::int16_t linear16_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // conversion cuts toward zero
}

std::expected<void, std::string> encode_spool_samples(audio_utils::ChunkView chunk, bool keep_channels,
                                                      SpoolFile& file) {
  if (chunk.empty()) return {};
  const std::size_t frames = chunk[0].size();
  const std::size_t kept = keep_channels ? std::min(chunk.size(), kSpoolMaxChannels) : 1;
  std::string bytes(frames * kept * 2, '\0');
  char* out = bytes.data();
  auto put = [&out](float sample) {
    const auto value = static_cast<std::uint16_t>(linear16_sample(sample));
    *out++ = static_cast<char>(value & 0xFF);
    *out++ = static_cast<char>(value >> 8);
  };
  const float count = static_cast<float>(chunk.size());
  for (std::size_t i = 0; i < frames; ++i) {
    if (keep_channels) {
      for (std::size_t c = 0; c < kept; ++c) put(chunk[c][i]);
    } else {
      float sum = 0.0f;
      for (const auto& channel : chunk) sum += channel[i];
      put(sum / count);
    }
  }
  return file.append(bytes);
}

std::expected<Linear16Spool, std::string> spool_linear16_audio(const std::filesystem::path& path, bool keep_channels) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  const std::size_t channels = decoder->channel_count();
  const std::uint32_t rate = decoder->sample_rate();
  if (channels == 0) return std::unexpected(std::string("audio file has no channels"));
  auto file = SpoolFile::create();
  if (!file) return std::unexpected(std::move(file.error()));
  auto decoded = audio_utils::decode_in_chunks<SpoolError>(
      std::move(*decoder), rate, [&](audio_utils::ChunkView chunk) -> std::expected<void, SpoolError> {
        auto written = encode_spool_samples(chunk, keep_channels, *file);
        if (!written) return std::unexpected(SpoolError(std::move(written.error())));
        return {};
      });
  if (!decoded) return std::unexpected(std::move(decoded.error().text));
  if (decoded->frames == 0) return std::unexpected(std::string("audio file contains no samples"));
  Linear16Spool spool;
  spool.channels = keep_channels ? std::min(channels, kSpoolMaxChannels) : 1;
  spool.frames = decoded->frames;
  spool.byte_length = decoded->frames * spool.channels * 2;
  spool.sample_rate = rate;
  spool.file = std::make_shared<SpoolFile>(std::move(*file));
  return spool;
}

http::BodySource spool_body(std::shared_ptr<const SpoolFile> file) {
  return [file = std::move(file), offset = std::uint64_t{0}](char* buffer, std::size_t size) mutable -> std::size_t {
    auto got = file->read_at(offset, buffer, size);
    if (!got) return 0;  // the announced length is then not reached: the transfer fails
    offset += *got;
    return *got;
  };
}

}  // namespace tessarin_client::argmax
