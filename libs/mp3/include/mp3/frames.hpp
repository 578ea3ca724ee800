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
#include <string>

namespace mp3 {

// The length in bytes of the frame this header starts (padding included); none when the bytes are no
// frame header (sync, version, layer, bitrate or rate invalid, or a free-format bitrate).
std::optional<std::uint32_t> mpeg_frame_length(const std::array<std::uint8_t, 4>& header);

struct FrameWalk {
  std::uint64_t whole_frames_end = 0;  // where the last whole frame ends
  std::uint64_t frames = 0;
  std::uint64_t skipped_bytes = 0;     // bytes between frames that no frame claims (a tear earlier on)
  bool framed = false;                 // the file starts with a frame (after an ID3v2 tag)
};

// Walks the file's frames from the start (after an ID3v2 tag); a run of bytes that is no frame is
// skipped up to the next header that the following one confirms.
std::expected<FrameWalk, std::string> walk_mpeg_frames(const std::filesystem::path& path);

// Cuts what follows the last whole frame (a torn frame, a stray tail) off a file that starts with a
// frame; a file that does not is left as it is. Gives the bytes cut off.
std::expected<std::uint64_t, std::string> trim_to_whole_frames(const std::filesystem::path& path);

}  // namespace mp3
