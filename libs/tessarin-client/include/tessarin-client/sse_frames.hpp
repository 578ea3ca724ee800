#pragma once
// Cutting a server-sent event body into frames as its bytes arrive. The buffer holds at most
// 8 MiB + 4 bytes and is filled in steps of at most 64 KiB; a frame ends at the first blank line
// ("\n\n" or "\r\n\r\n") and may be at most 8 MiB long; the body must be UTF-8 (a character cut
// at a chunk's end waits for the rest). Callers turn the three failures into their own texts.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin_client {

inline constexpr std::size_t kSseMaxFrameBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kSseMaxBufferBytes = kSseMaxFrameBytes + 4;
inline constexpr std::size_t kSseCopyStep = 64 * 1024;

enum class SseFrameError { too_large, invalid_utf8, incomplete_at_end };

// The frames one chunk completed, in order, and the failure that ended the body after them.
struct SseFeed {
  std::vector<std::string> frames;
  std::optional<SseFrameError> error;
};

class SseFrameCutter {
 public:
  // Appends a body chunk and gives every frame it completed (without its blank line). After a
  // failure the cutter is finished and drops whatever comes next.
  SseFeed feed(std::string_view chunk);
  // The body ended: fails when bytes of an unfinished frame are left.
  std::expected<void, SseFrameError> finish();
  bool failed() const { return failed_; }

 private:
  std::expected<void, SseFrameError> take_frames(std::vector<std::string>& out);
  std::expected<void, SseFrameError> fail(SseFrameError error);

  std::string buffer_;
  std::size_t valid_utf8_ = 0;  // bytes of buffer_ already checked
  std::size_t scanned_ = 0;     // bytes of buffer_ searched for a blank line
  bool failed_ = false;
};

// The data of one frame: the values of its "data:" lines, trimmed of white space, joined by "\n";
// empty values and "[DONE]" are left out. Lines end at "\n", a trailing "\r" removed.
std::string sse_frame_data(std::string_view frame);

}  // namespace tessarin_client
