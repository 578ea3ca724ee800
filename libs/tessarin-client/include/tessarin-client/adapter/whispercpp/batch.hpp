#pragma once
// A whisper.cpp-style local server's file transcription: the recording POSTed as it stands to
// "<base>/listen", answered by server-sent events (progress, segments, the result, errors) that
// WhisperCppSseReader turns into batch stream items as they arrive.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/core.hpp"
#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/sse_item_reader.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::whispercpp {

// "<base>/listen" (unless the path already ends with it; trailing "/" dropped), then after the base's
// own query one "language" per language, one "keywords" per keyword and "model" when set.
// "invalid api_base URL" when the base is not an absolute URL.
std::expected<Url, std::string> whispercpp_batch_url(std::string_view api_base,
                                                     const tessarin_interface::ListenParams& params);

// The content type the request announces: by extension, mp4 as "application/octet-stream" and no
// extension as "audio/wav".
std::string_view whispercpp_content_type(const std::filesystem::path& path);

// The content type and the length in seconds (the decoder's total, else its samples counted; 0
// when the file does not decode). Blocking; never fails.
struct AudioProbe {
  std::string content_type;
  double duration = 0;
};
AudioProbe probe_whispercpp_audio(const std::filesystem::path& path);

// The event name and the data of one frame: "event:" and "data:" lines (lower case), values trimmed,
// data lines joined by "\n"; other lines ignored.
std::pair<std::string, std::string> whispercpp_frame_fields(std::string_view frame);

// The event stream as items. Every failure is a `WebSocket` item; a bad frame (not UTF-8, over
// 8 MiB, cut off at the end) or a transport error ends the stream after its item. Segment
// percentages follow a running maximum of the progress seen; progress items carry what was sent.
class WhisperCppSseReader final : public SseItemReader {
 public:
  explicit WhisperCppSseReader(double total_duration) : SseItemReader("Whisper.cpp"), total_(total_duration) {}

 protected:
  void frame(std::string_view frame, std::vector<BatchStreamItem>& out) override;

 private:
  void server_error(std::string text, std::vector<BatchStreamItem>& out);

  double total_ = 0;
  double running_ = 0;
};

// Probes the file, sends it (no credential; connect 10 s, 60 s idle while bytes are due, the reply's
// head within 30 s of the upload's end) and gives the reader over a 2xx reply. Failures:
// AudioProcessing ("task panicked: ", "failed to open file: ", "failed to inspect file: ",
// "invalid api_base URL"), Http for the transport, UnexpectedStatus with at most 64 KiB of body.
async::Task<std::expected<BatchEventStreamPtr, SttClientError>> whispercpp_open_batch_stream(
    std::string api_base, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::whispercpp
