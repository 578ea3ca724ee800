#pragma once
// A recording decoded once into an anonymous temporary file of signed 16-bit little-endian PCM at its
// own rate (the local server's uploads and its streamed runs read it back). The file has no name (or
// loses it at once) and goes with its last handle, so nothing is left behind on any path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "audio-utils/resample.hpp"
#include "http/http.hpp"

namespace tessarin_client::argmax {

// An open anonymous file: O_TMPFILE in $TMPDIR (else /tmp), or mkstemp there and unlinked at once.
class SpoolFile {
 public:
  static std::expected<SpoolFile, std::string> create();
  SpoolFile(SpoolFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  ~SpoolFile();

  // Writes all of `bytes` at the end; a write that takes nothing is an error.
  std::expected<void, std::string> append(std::string_view bytes);
  // Reads at most `size` bytes at `offset` (0 at the end).
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct Linear16Spool {
  std::shared_ptr<SpoolFile> file;
  std::size_t channels = 1;  // interleaved: the decoded count (at most 2) when kept, else 1
  std::uint64_t frames = 0;
  std::uint64_t byte_length = 0;
  std::uint32_t sample_rate = 0;
};

// The most channels a kept spool carries: the first two, as the local server's URL announces.
inline constexpr std::size_t kSpoolMaxChannels = 2;

// One float as linear16: × 32768, limited to -32768..32767, cut toward zero; NaN gives 0.
std::int16_t linear16_sample(float sample);

// Appends one decoded chunk: the kept channels interleaved (at most kSpoolMaxChannels), or the mean
// of all channels. The chunk's bytes are written in one piece.
std::expected<void, std::string> encode_spool_samples(audio_utils::ChunkView chunk, bool keep_channels,
                                                      SpoolFile& file);

// Decodes `path` whole into a new spool (blocking: run it on the blocking pool). Open and decode
// failures carry the decoder's text; no frame at all is "audio file contains no samples".
std::expected<Linear16Spool, std::string> spool_linear16_audio(const std::filesystem::path& path, bool keep_channels);

// The spool as a request body, from its start; the request announces `byte_length` itself.
http::BodySource spool_body(std::shared_ptr<const SpoolFile> file);

}  // namespace tessarin_client::argmax
