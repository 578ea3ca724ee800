#include "segment_pieces.hpp"

#include "mp3/frames.hpp"
#include "piece_jobs.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace mp3::detail {
namespace {

// Frames decoded before a piece's own and dropped: they fill the decoder's reservoir, overlap and
// synthesis state, so that the piece's first frame decodes as in one pass.
constexpr std::size_t kLeadFrames = 4;
constexpr std::size_t kShortestPiece = 512;  // frames
constexpr std::size_t kBlock = 4096;

// A file's first frame that is a VBR or gapless tag: decoders then trim the stream's ends.
bool tagged(std::span<const std::uint8_t> frame) {
  for (const char* tag : {"Xing", "Info", "VBRI"}) {
    if (std::search(frame.begin(), frame.end(), tag, tag + 4) != frame.end()) return true;
  }
  return false;
}

std::expected<std::vector<std::uint8_t>, Mp3Error> read_range(int fd, std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(Mp3Error::io(n < 0 ? os_error_text(errno) : "the recording shrank while read"));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::expected<void, Mp3Error> write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(Mp3Error::io(os_error_text(n < 0 ? errno : ENOSPC)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// Piece [begin, end) of the source's frames: decoded from frame `begin - lead`, its samples' means
// (from sample `begin * frame_samples` on) written in place. Gives the samples written.
std::expected<std::uint64_t, Mp3Error> decode_piece(int source, int destination, const std::vector<std::uint64_t>& offsets,
                                                    std::uint64_t file_end, std::size_t begin, std::size_t end,
                                                    std::uint64_t frame_samples, std::uint64_t header_bytes,
                                                    const std::atomic<bool>& stop) {
  const std::size_t lead = std::min(begin, kLeadFrames);
  auto bytes = read_range(source, offsets[begin - lead], end < offsets.size() ? offsets[end] : file_end);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoder = audio_utils::AudioDecoder::from_bytes(*bytes);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  std::uint64_t skip = lead * frame_samples;
  std::uint64_t at = begin * frame_samples;
  std::vector<float> means(kBlock), samples;
  while (const auto n = audio_utils::read_frame_means(*decoder, means, samples)) {
    if (stop) return std::unexpected(Mp3Error::io("the samples are no longer wanted"));
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
    skip -= dropped;
    const auto kept = std::span(means).subspan(dropped, n - dropped);
    const std::span bytes_kept(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size_bytes());
    if (auto written = write_at(destination, bytes_kept, header_bytes + 4 * at); !written) {
      return std::unexpected(written.error());
    }
    at += kept.size();
  }
  return at - begin * frame_samples;
}

}  // namespace

std::optional<std::expected<std::uint64_t, Mp3Error>> write_segment_samples_in_pieces(
    const std::filesystem::path& source, const std::filesystem::path& destination, std::uint32_t rate,
    const SegmentPieces& pieces) {
  if (pieces.count < 2) return std::nullopt;
  auto offsets = mpeg_frame_offsets(source);
  if (!offsets || !*offsets || (*offsets)->size() < 2 * kShortestPiece) return std::nullopt;
  const auto& frames = **offsets;
  File in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  std::array<std::uint8_t, 4> header{};
  const auto file_end = static_cast<std::uint64_t>(::lseek(in.fd, 0, SEEK_END));
  auto first = read_range(in.fd, frames[0], frames[1]);
  if (!first || (std::copy_n(first->begin(), 4, header.begin()), tagged(*first))) return std::nullopt;
  const auto frame_samples = mpeg_frame_samples(header);
  if (!frame_samples) return std::nullopt;
  const std::size_t count = std::min(pieces.count, frames.size() / kShortestPiece);
  const auto start = [&](std::size_t k) { return frames.size() * k / count; };

  File out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return std::expected<std::uint64_t, Mp3Error>(std::unexpected(Mp3Error::wav(os_error_text(errno))));
  const audio_utils::WavSpec spec{.channels = 1, .sample_rate = rate, .bits_per_sample = 32, .format = audio_utils::SampleFormat::Float};
  const std::uint64_t header_bytes = audio_utils::wav_header(spec, 0).size();
  PieceJobs<std::uint64_t> jobs;
  for (std::size_t k = 0; k < count; ++k) {
    jobs.add([&, k](const std::atomic<bool>& stop) {
      return decode_piece(in.fd, out.fd, frames, file_end, start(k), k + 1 == count ? frames.size() : start(k + 1),
                          *frame_samples, header_bytes, stop);
    }, k == 0 ? nullptr : pieces.run);
  }
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < count; ++k) {
    auto written = jobs.take(k);
    if (!written) return std::expected<std::uint64_t, Mp3Error>(std::unexpected(written.error()));
    // Every piece gives exactly its frames' samples (the file holds whole frames only); else the
    // pieces would not line up.
    const std::size_t end = k + 1 == count ? frames.size() : start(k + 1);
    if (*written != (end - start(k)) * *frame_samples) return std::nullopt;
    total += *written;
  }
  if (total * 4 > std::numeric_limits<std::uint32_t>::max() - header_bytes) {
    return std::expected<std::uint64_t, Mp3Error>(std::unexpected(Mp3Error::wav("the samples do not fit a WAV file")));
  }
  const auto wav_header = audio_utils::wav_header(spec, static_cast<std::uint32_t>(total * 4));
  if (auto written = write_at(out.fd, wav_header, 0); !written) return std::expected<std::uint64_t, Mp3Error>(std::unexpected(written.error()));
  return std::expected<std::uint64_t, Mp3Error>(total);
}

}  // namespace mp3::detail
