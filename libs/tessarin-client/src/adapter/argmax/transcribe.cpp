// Sending a recording to the local Argmax-style server and reading its answer.
#include "async/task.hpp"
#include "tessarin-client/adapter/argmax/batch.hpp"
#include "tessarin-client/adapter/argmax/spool.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::argmax {

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> argmax_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file) {
  // The rate is only known after the spool; an unusable base fails before the file is decoded.
  if (auto checked = argmax_batch_url(api_base, params, 0); !checked) co_return std::unexpected(checked.error());
  auto spooling = async::spawn_blocking([file] { return spool_linear16_audio(file, /*keep_channels=*/false); });
  auto joined = co_await spooling.join();
  if (!joined) co_return std::unexpected(SttClientError{SttClientError::Kind::Task, joined.error().to_string()});
  if (!*joined) co_return std::unexpected(audio_processing_error(std::move(joined->error())));
  auto spool = std::move(**joined);
  auto url = argmax_batch_url(api_base, params, spool.sample_rate);
  if (!url) co_return std::unexpected(url.error());

  http::Request request{.method = http::Method::post, .url = std::string(url->buffer())};
  request.headers.push_back({"Authorization", "Token " + api_key});
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "audio/raw;encoding=linear16;rate=" + std::to_string(spool.sample_rate)});
  request.headers.push_back({"Content-Length", std::to_string(spool.byte_length)});
  request.body_source = spool_body(spool.file);
  spool.file.reset();  // the body holds the only handle: the spool goes with the request
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_batch_response(*reply);
}

}  // namespace tessarin_client::argmax
