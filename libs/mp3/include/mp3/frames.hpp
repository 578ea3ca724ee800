#pragma once
// The frame layout of an MPEG audio file (what the encoder writes): each frame starts with a 4-byte
// header that gives its length. A write that fails part-way leaves a torn last frame; cutting the
// file back to its last whole frame lets a decoder read it to the end and lets a later writer append
// on a frame boundary.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mp3 {

// The length in bytes of the frame this header starts (padding included); none when the bytes are no
// frame header (sync, version, layer, bitrate or rate invalid, or a free-format bitrate).
std::optional<std::uint32_t> mpeg_frame_length(const std::array<std::uint8_t, 4>& header);

// The audio samples per channel one frame of this header holds (384, 1152 or 576); none when the
// bytes are no frame header.
std::optional<std::uint32_t> mpeg_frame_samples(const std::array<std::uint8_t, 4>& header);

// Cuts a stream of MPEG audio bytes into whole frames as the bytes arrive (an encoder hands out
// pieces that need not end on a frame). Bytes where no header is found are skipped one at a time.
class FrameSplitter {
 public:
  void push(std::span<const std::uint8_t> bytes);
  // The next whole frame, valid until the next push or next call; none until more bytes come.
  std::optional<std::span<const std::uint8_t>> next();
  // Bytes held that do not make a whole frame yet.
  std::size_t pending() const { return bytes_.size() - at_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// A layer III frame's main_data_begin: how many bytes of its audio data lie in the frames before it
// (the bit reservoir). 0 for other layers and for frames with a checksum, which are left alone below.
std::uint32_t main_data_begin(std::span<const std::uint8_t> frame);
// The bytes of a layer III frame after its header and side information (its share of the reservoir).
std::uint32_t main_data_room(std::span<const std::uint8_t> frame);
// The frame with its side information zeroed: it decodes as silence, reads nothing from earlier
// frames, and still carries its data bytes, into which the following frames' main_data_begin points.
// Put first in a file cut from a stream, such frames let the next frame decode whole.
void make_silent_carrier(std::span<std::uint8_t> frame);

struct FrameWalk {
  std::uint64_t whole_frames_end = 0;  // where the last whole frame ends
  std::uint64_t frames = 0;
  std::uint64_t skipped_bytes = 0;     // bytes between frames that no frame claims (a tear earlier on)
  bool framed = false;                 // the file starts with a frame (after an ID3v2 tag)
};

// Walks the file's frames from the start (after an ID3v2 tag); a run of bytes that is no frame is
// skipped up to the next header that the following one confirms.
std::expected<FrameWalk, std::string> walk_mpeg_frames(const std::filesystem::path& path);

// Where each frame of a file of frames begins, for a file that is frames only from its start (after
// an ID3v2 tag) to its end; none for any other file.
std::expected<std::optional<std::vector<std::uint64_t>>, std::string> mpeg_frame_offsets(
    const std::filesystem::path& path);

// Cuts what follows the last whole frame (a torn frame, a stray tail) off a file that starts with a
// frame; a file that does not is left as it is. Gives the bytes cut off.
std::expected<std::uint64_t, std::string> trim_to_whole_frames(const std::filesystem::path& path);

}  // namespace mp3
