#include "tessarin-client/sse_item_reader.hpp"

namespace tessarin_client {

namespace {

SttClientError stream_failure(std::string message) {
  return SttClientError{SttClientError::Kind::WebSocket, std::move(message)};
}

std::string_view frame_error_text(SseFrameError error) {
  switch (error) {
    case SseFrameError::too_large: return " batch SSE frame exceeded 8 MiB";
    case SseFrameError::invalid_utf8: return " batch SSE frame contained invalid UTF-8";
    case SseFrameError::incomplete_at_end: return " batch SSE stream ended with an incomplete frame";
  }
  return " batch SSE stream failed";
}

}  // namespace

void SseItemReader::fail(SseFrameError error, std::vector<BatchStreamItem>& out) {
  finished_ = true;
  out.emplace_back(std::unexpected(stream_failure(provider_ + std::string(frame_error_text(error)))));
}

std::vector<BatchStreamItem> SseItemReader::feed(std::string_view chunk) {
  std::vector<BatchStreamItem> out;
  if (finished_) return out;
  auto fed = cutter_.feed(chunk);
  for (const auto& f : fed.frames) frame(f, out);
  if (fed.error) fail(*fed.error, out);
  return out;
}

std::vector<BatchStreamItem> SseItemReader::body_error(std::string_view error) {
  std::vector<BatchStreamItem> out;
  if (finished_) return out;
  finished_ = true;
  out.emplace_back(std::unexpected(stream_failure("stream error: " + std::string(error))));
  return out;
}

std::vector<BatchStreamItem> SseItemReader::finish() {
  std::vector<BatchStreamItem> out;
  if (finished_) return out;
  finished_ = true;
  if (auto ended = cutter_.finish(); !ended) fail(ended.error(), out);
  return out;
}

}  // namespace tessarin_client
