#include "mp3/frames.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mp3/buffered_file.hpp"

namespace mp3 {

namespace {

// kbit/s by version group (MPEG-1, MPEG-2/2.5) and layer (I, II, III); index 0 is free format.
constexpr std::uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

constexpr std::size_t kWindow = 1 << 16;

// The file read through a window, for walking it front to back.
class Reader {
 public:
  explicit Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const { return size_; }
  // The byte at `pos` (< size).
  std::expected<std::uint8_t, std::string> at(std::uint64_t pos) {
    if (pos < start_ || pos >= start_ + window_.size()) {
      window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - pos)));
      std::size_t done = 0;
      while (done < window_.size()) {
        const auto n = ::pread(fd_, window_.data() + done, window_.size() - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? os_error_text(errno) : std::string("file shrank while read"));
        done += static_cast<std::size_t>(n);
      }
      start_ = pos;
    }
    return window_[static_cast<std::size_t>(pos - start_)];
  }
  // The frame length of a header at `pos`; none when there is none or it does not fit in the file.
  std::expected<std::optional<std::uint32_t>, std::string> header_at(std::uint64_t pos) {
    if (pos + 4 > size_) return std::optional<std::uint32_t>();
    std::array<std::uint8_t, 4> header{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto byte = at(pos + i);
      if (!byte) return std::unexpected(byte.error());
      header[i] = *byte;
    }
    return mpeg_frame_length(header);
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> window_;
};

std::expected<std::uint64_t, std::string> id3v2_length(Reader& reader) {
  if (reader.size() < 10) return 0;
  std::uint8_t tag[10];
  for (std::size_t i = 0; i < 10; ++i) {
    auto byte = reader.at(i);
    if (!byte) return std::unexpected(byte.error());
    tag[i] = *byte;
  }
  if (std::memcmp(tag, "ID3", 3) != 0 || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0) return 0;
  const std::uint64_t body = (std::uint64_t{tag[6]} << 21) | (std::uint64_t{tag[7]} << 14) | (tag[8] << 7) | tag[9];
  return 10 + body + ((tag[5] & 0x10) ? 10 : 0);
}

std::expected<FrameWalk, std::string> walk(int fd, std::vector<std::uint64_t>* offsets = nullptr) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  Reader reader(fd, static_cast<std::uint64_t>(info.st_size));
  FrameWalk result;
  auto tag = id3v2_length(reader);
  if (!tag) return std::unexpected(tag.error());
  std::uint64_t pos = *tag;
  result.whole_frames_end = std::min(pos, reader.size());
  bool first = true;
  while (pos < reader.size()) {
    auto length = reader.header_at(pos);
    if (!length) return std::unexpected(length.error());
    if (*length) {
      if (pos + **length > reader.size()) break;  // the torn last frame
      if (first) result.framed = true;
      first = false;
      if (offsets) offsets->push_back(pos);
      pos += **length;
      result.whole_frames_end = pos;
      ++result.frames;
      continue;
    }
    if (first) break;  // not a file of frames: nothing is judged
    // No frame here: the next header whose successor is a header too (or the end) goes on.
    std::uint64_t next = pos + 1;
    bool found = false;
    for (; next + 4 <= reader.size(); ++next) {
      auto candidate = reader.header_at(next);
      if (!candidate) return std::unexpected(candidate.error());
      if (!*candidate) continue;
      const auto after = next + **candidate;
      if (after == reader.size()) {
        found = true;
        break;
      }
      auto successor = reader.header_at(after);
      if (!successor) return std::unexpected(successor.error());
      if (*successor) {
        found = true;
        break;
      }
    }
    if (!found) break;
    result.skipped_bytes += next - pos;
    pos = next;
  }
  return result;
}

}  // namespace

std::optional<std::uint32_t> mpeg_frame_length(const std::array<std::uint8_t, 4>& h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  const bool mpeg1 = version == 3;
  const std::uint32_t bitrate = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrate_index] * 1000u;
  const std::uint32_t rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t padding = (h[2] >> 1) & 1;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;  // layer I
  const std::uint32_t per_frame = layer == 1 && !mpeg1 ? 72 : 144;  // layer III outside MPEG-1: 576 samples
  return per_frame * bitrate / rate + padding;
}

std::optional<std::uint32_t> mpeg_frame_samples(const std::array<std::uint8_t, 4>& h) {
  if (!mpeg_frame_length(h)) return std::nullopt;
  const int version = (h[1] >> 3) & 3;
  const int layer = (h[1] >> 1) & 3;
  if (layer == 3) return 384;
  if (layer == 1 && version != 3) return 576;
  return 1152;
}

void FrameSplitter::push(std::span<const std::uint8_t> bytes) {
  if (at_ > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<std::span<const std::uint8_t>> FrameSplitter::next() {
  while (bytes_.size() - at_ >= 4) {
    const std::array<std::uint8_t, 4> header{bytes_[at_], bytes_[at_ + 1], bytes_[at_ + 2], bytes_[at_ + 3]};
    const auto length = mpeg_frame_length(header);
    if (!length) {
      ++at_;
      continue;
    }
    if (bytes_.size() - at_ < *length) return std::nullopt;
    const std::span<const std::uint8_t> frame(bytes_.data() + at_, *length);
    at_ += *length;
    return frame;
  }
  return std::nullopt;
}

namespace {

// Where a layer III frame's side information lies: its offset and length; none for other layers,
// frames with a checksum (zeroing would break it) and bytes that are no frame.
std::optional<std::pair<std::size_t, std::size_t>> side_info(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4) return std::nullopt;
  const std::array<std::uint8_t, 4> header{frame[0], frame[1], frame[2], frame[3]};
  if (!mpeg_frame_length(header)) return std::nullopt;
  const int version = (frame[1] >> 3) & 3;
  const int layer = (frame[1] >> 1) & 3;
  const bool checksum = (frame[1] & 1) == 0;
  if (layer != 1 || checksum) return std::nullopt;
  const bool mono = (frame[3] >> 6) == 3;
  const std::size_t length = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  if (frame.size() < 4 + length) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{4, length};
}

}  // namespace

std::uint32_t main_data_begin(std::span<const std::uint8_t> frame) {
  const auto info = side_info(frame);
  if (!info) return 0;
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
  if (mpeg1) return (std::uint32_t{frame[4]} << 1) | (frame[5] >> 7);  // 9 bits
  return frame[4];                                                     // 8 bits
}

std::uint32_t main_data_room(std::span<const std::uint8_t> frame) {
  const auto info = side_info(frame);
  if (!info) return 0;
  return static_cast<std::uint32_t>(frame.size() - info->first - info->second);
}

void make_silent_carrier(std::span<std::uint8_t> frame) {
  const auto info = side_info(frame);
  if (!info) return;
  std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(info->first), info->second, std::uint8_t{0});
}

std::expected<FrameWalk, std::string> walk_mpeg_frames(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno) + ": " + path.string());
  auto result = walk(fd);
  ::close(fd);
  return result;
}

std::expected<std::optional<std::vector<std::uint64_t>>, std::string> mpeg_frame_offsets(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno) + ": " + path.string());
  std::vector<std::uint64_t> offsets;
  auto walked = walk(fd, &offsets);
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!walked) return std::unexpected(walked.error());
  if (!sized || !walked->framed || walked->skipped_bytes != 0 ||
      walked->whole_frames_end != static_cast<std::uint64_t>(info.st_size)) {
    return std::optional<std::vector<std::uint64_t>>();
  }
  return std::optional<std::vector<std::uint64_t>>(std::move(offsets));
}

std::expected<std::uint64_t, std::string> trim_to_whole_frames(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno) + ": " + path.string());
  struct stat info {};
  auto walked = walk(fd);
  std::expected<std::uint64_t, std::string> cut = 0;
  if (!walked) {
    cut = std::unexpected(walked.error());
  } else if (::fstat(fd, &info) != 0) {
    cut = std::unexpected(os_error_text(errno));
  } else if (walked->framed && static_cast<std::uint64_t>(info.st_size) > walked->whole_frames_end) {
    if (::ftruncate(fd, static_cast<off_t>(walked->whole_frames_end)) != 0) cut = std::unexpected(os_error_text(errno));
    else cut = static_cast<std::uint64_t>(info.st_size) - walked->whole_frames_end;
  }
  ::close(fd);
  return cut;
}

}  // namespace mp3
