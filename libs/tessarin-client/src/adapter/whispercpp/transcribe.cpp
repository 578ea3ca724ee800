// Sending a recording to a whisper.cpp-style local server and opening its event stream.
#include "async/task.hpp"
#include "http/checked.hpp"
#include "http/reply_stream.hpp"
#include "tessarin-client/adapter/whispercpp/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/reply_event_stream.hpp"

namespace tessarin_client::whispercpp {

namespace {

// The server answers as it works: its head is due soon after the upload.
constexpr std::chrono::seconds kReplyHeadTimeout{30};

}  // namespace

async::Task<std::expected<BatchEventStreamPtr, SttClientError>> whispercpp_open_batch_stream(
    std::string api_base, tessarin_interface::ListenParams params, std::filesystem::path file) {
  auto probing = async::spawn_blocking([file] { return probe_whispercpp_audio(file); });
  auto probed = co_await probing.join();
  if (!probed) co_return std::unexpected(audio_processing_error("task panicked: " + probed.error().to_string()));
  auto body = open_audio_file_body(file);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto url = whispercpp_batch_url(api_base, params);
  if (!url) co_return std::unexpected(audio_processing_error(std::move(url.error())));

  http::Request request{.method = http::Method::post, .url = std::string(url->buffer())};
  request.headers.push_back({"Content-Type", probed->content_type});
  request.headers.push_back({"Accept", "text/event-stream"});
  request.headers.push_back({"Content-Length", std::to_string(body->size)});
  request.body_source = std::move(body->source);
  request.limits.idle_timeout = kBatchIdleTimeout;
  request.limits.reply_head_timeout = kReplyHeadTimeout;
  request.limits.max_response_bytes = http::kSuccessBodyLimit;  // the bound of every provider reply
  auto reply = co_await http::open_reply_stream(std::move(request));
  if (!reply) co_return std::unexpected(SttClientError{SttClientError::Kind::Http, reply.error().to_string()});
  const long status = reply->head().status;
  if (status < 200 || status > 299) {
    auto text = co_await read_reply_error_text(*reply);
    co_return std::unexpected(SttClientError::unexpected_status(static_cast<std::uint16_t>(status), std::move(text)));
  }
  co_return std::make_unique<ReplyEventStream<WhisperCppSseReader>>(std::move(*reply),
                                                                    WhisperCppSseReader(probed->duration));
}

}  // namespace tessarin_client::whispercpp
