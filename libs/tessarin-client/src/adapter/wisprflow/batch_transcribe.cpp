// Wispr Flow's file transcription request.
#include "tessarin-client/adapter/wisprflow/batch.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::wisprflow {

using namespace tessarin_interface;

namespace {
BatchResponse from_transcript(Transcript answer) {
  BatchResponse out;
  out.metadata = nlohmann::json::object();
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(answer.text), 1.0, {}}}});
  return out;
}
}  // namespace

async::Task<std::expected<BatchResponse, SttClientError>> wisprflow_transcribe_file(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  auto prepare = [file] { return wisprflow_prepare_audio(file); };
  auto job = async::spawn_blocking(std::move(prepare));
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(SttClientError{SttClientError::Kind::Task, joined.error().to_string()});
  if (!*joined) co_return std::unexpected(std::move(joined->error()));
  auto url = wisprflow_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = wisprflow_request_body(**joined, params);
  auto reply = transcribe_with<Transcript>(std::move(request), from_transcript);
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::wisprflow
