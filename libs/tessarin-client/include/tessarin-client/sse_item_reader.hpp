#pragma once
// A server-sent event body read as batch stream items: body pieces go through the frame cutter and
// each complete frame to the provider's `frame`; a bad frame (over 8 MiB, not UTF-8, cut off at the
// end) or a transport error ends the stream with one `WebSocket` item whose text names the provider
// ("<provider> batch SSE frame exceeded 8 MiB", "stream error: <error>"). Nothing is read after that.
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/sse_frames.hpp"

namespace tessarin_client {

class SseItemReader {
 public:
  explicit SseItemReader(std::string provider) : provider_(std::move(provider)) {}
  virtual ~SseItemReader() = default;
  SseItemReader(SseItemReader&&) = default;
  SseItemReader& operator=(SseItemReader&&) = default;

  std::vector<BatchStreamItem> feed(std::string_view chunk);
  std::vector<BatchStreamItem> body_error(std::string_view error);
  std::vector<BatchStreamItem> finish();
  bool finished() const { return finished_; }

 protected:
  // One complete frame (without its blank line); the items it gives go to `out`.
  virtual void frame(std::string_view frame, std::vector<BatchStreamItem>& out) = 0;

 private:
  void fail(SseFrameError error, std::vector<BatchStreamItem>& out);

  std::string provider_;
  SseFrameCutter cutter_;
  bool finished_ = false;
};

}  // namespace tessarin_client
