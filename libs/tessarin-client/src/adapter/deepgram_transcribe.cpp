// Sending a recorded file to Deepgram and reading its answer.
#include "tessarin-client/adapter/deepgram_batch.hpp"

#include "http/checked.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::deepgram_batch {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> deepgram_transcribe_file(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  const std::string content_type(http::mime_type_for_path(file));
  auto body = http::open_file_body(file);
  if (!body) co_return std::unexpected(audio_processing_error(body.error().message));
  http::Request request{.method = http::Method::post, .url = std::string(deepgram_batch_url(api_base, params).buffer())};
  request.headers.push_back({"Authorization", "Token " + api_key});
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", content_type});
  request.headers.push_back({"Content-Length", std::to_string(body->size)});
  request.body_source = std::move(body->source);
  co_return co_await transcribe_with(std::move(request), &deepgram_batch_to_batch_response);
}

}  // namespace tessarin_client::deepgram_batch
