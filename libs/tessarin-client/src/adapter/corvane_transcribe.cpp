// Sending a recorded file to the house cloud and reading its answer.
#include "tessarin-client/adapter/corvane.hpp"

#include "http/checked.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::corvane {

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> corvane_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file) {
  auto url = corvane_listen_url(api_base, params);
  if (!url) co_return std::unexpected(audio_processing_error(url.error()));
  auto body = open_audio_file_body(file);
  if (!body) co_return std::unexpected(std::move(body.error()));
  http::Request request{.method = http::Method::post, .url = std::string(url->buffer())};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.headers.push_back({"Content-Type", std::string(http::mime_type_for_path(file))});
  request.headers.push_back({"Content-Length", std::to_string(body->size)});
  request.body_source = std::move(body->source);
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_batch_response(*reply);
}

}  // namespace tessarin_client::corvane
