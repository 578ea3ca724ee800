#include "http/checked.hpp"
#include "tessarin-client/adapter/smallestai/batch.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::smallestai {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> smallestai_batch_transcribe(std::string api_base,
                                                                                      std::string api_key,
                                                                                      ListenParams params,
                                                                                      std::filesystem::path file) {
  auto opening = async::spawn_blocking([file] { return http::open_file_body(file); });
  auto opened = co_await opening.join();
  if (!opened) {
    co_return std::unexpected(audio_processing_error("failed to open file " + file.string() + ": background task failed"));
  }
  if (!*opened) {
    const auto& failure = opened->error();
    if (failure.failure == http::FileBodyFailure::open) {
      co_return std::unexpected(audio_processing_error("failed to open file " + file.string() + ": " + failure.message));
    }
    co_return std::unexpected(audio_processing_error(failure.message));
  }
  http::FileBody body = std::move(**opened);

  const std::string model = smallestai_batch_model(params.model);
  auto [url, pairs] = smallestai_batch_url(api_base);
  pairs.emplace_back("model", model);
  pairs.emplace_back("language", smallestai_batch_language(params.languages, model));
  pairs.emplace_back("word_timestamps", "true");
  pairs.emplace_back("diarize", "true");
  set_query_pairs(url, pairs);

  http::Request request{.method = http::Method::post, .url = std::string(url.buffer())};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.headers.push_back({"Content-Length", std::to_string(body.size)});
  request.body_source = std::move(body.source);
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = read_provider_json<SmallestBatchResponse>(*reply);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // A job the service reports as failed is no transcript.
  if (parsed->status && (*parsed->status == "failed" || *parsed->status == "error")) {
    SttClientError failure{SttClientError::Kind::ProviderFailure, "transcription failed: " + *parsed->status};
    failure.retryable = false;
    co_return std::unexpected(std::move(failure));
  }
  co_return smallestai_batch_to_response(std::move(*parsed));
}

}  // namespace tessarin_client::smallestai
