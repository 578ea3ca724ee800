#include "tessarin-client/sse_frames.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace tessarin_client {
namespace {

// Length of the well-formed UTF-8 prefix of `bytes`, and whether what follows is only the start of
// a character that more bytes may complete.
struct Utf8Scan {
  std::size_t valid = 0;
  bool cut = false;
};

Utf8Scan scan_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto sequence = base::decode_utf8(bytes.substr(i));
    if (!sequence.valid) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      return {i, lead >= 0xC2 && lead <= 0xF4 && i + sequence.length == bytes.size()};
    }
    i += sequence.length;
  }
  return {i, false};
}

}  // namespace

std::expected<void, SseFrameError> SseFrameCutter::fail(SseFrameError error) {
  failed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  valid_utf8_ = scanned_ = 0;
  return std::unexpected(error);
}

SseFeed SseFrameCutter::feed(std::string_view chunk) {
  SseFeed out;
  if (failed_) return out;
  while (!chunk.empty()) {
    const std::size_t room = kSseMaxBufferBytes - buffer_.size();
    const std::size_t step = std::min({chunk.size(), kSseCopyStep, room});
    buffer_.append(chunk.substr(0, step));
    chunk.remove_prefix(step);
    if (auto taken = take_frames(out.frames); !taken) {
      out.error = taken.error();
      return out;
    }
    if (buffer_.size() > kSseMaxBufferBytes - 1) {
      out.error = fail(SseFrameError::too_large).error();
      return out;
    }
  }
  return out;
}

std::expected<void, SseFrameError> SseFrameCutter::take_frames(std::vector<std::string>& out) {
  const auto scan = scan_utf8(std::string_view(buffer_).substr(valid_utf8_));
  valid_utf8_ += scan.valid;
  if (valid_utf8_ < buffer_.size() && !scan.cut) return fail(SseFrameError::invalid_utf8);

  std::size_t consumed = 0;
  std::size_t from = std::max(scanned_, consumed);
  while (true) {
    const std::string_view rest = std::string_view(buffer_).substr(0, valid_utf8_);
    const auto lf = rest.find("\n\n", from);
    const auto crlf = rest.find("\r\n\r\n", from);
    if (lf == std::string_view::npos && crlf == std::string_view::npos) break;
    const bool lf_first = crlf == std::string_view::npos || (lf != std::string_view::npos && lf < crlf);
    const std::size_t end = lf_first ? lf : crlf;
    const std::size_t separator = lf_first ? 2 : 4;
    if (end - consumed > kSseMaxFrameBytes) return fail(SseFrameError::too_large);
    out.emplace_back(rest.substr(consumed, end - consumed));
    consumed = end + separator;
    from = consumed;
  }
  // A separator may straddle the next chunk: search again from a little before the end.
  const std::size_t searched_to = valid_utf8_ > 3 ? valid_utf8_ - 3 : 0;
  scanned_ = std::max(searched_to, consumed) - consumed;
  if (consumed > 0) {
    buffer_.erase(0, consumed);
    valid_utf8_ -= consumed;
  }
  return {};
}

std::expected<void, SseFrameError> SseFrameCutter::finish() {
  if (failed_) return {};
  if (valid_utf8_ < buffer_.size()) return fail(SseFrameError::invalid_utf8);
  if (!buffer_.empty()) return fail(SseFrameError::incomplete_at_end);
  return {};
}

std::string sse_frame_data(std::string_view frame) {
  std::string data;
  while (!frame.empty()) {
    const auto end = frame.find('\n');
    std::string_view line = frame.substr(0, end);
    frame = end == std::string_view::npos ? std::string_view{} : frame.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    const auto value = base::trim_unicode_white_space(line.substr(5));
    if (value.empty() || value == "[DONE]") continue;
    if (!data.empty()) data.push_back('\n');
    data.append(value);
  }
  return data;
}

}  // namespace tessarin_client
