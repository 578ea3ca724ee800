// Fireworks' file transcription request.
#include "http/multipart.hpp"
#include "tessarin-client/adapter/fireworks/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"

namespace tessarin_client::fireworks {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> fireworks_transcribe_file(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  auto part = named_audio_file_part(file);
  if (!part) co_return std::unexpected(std::move(part.error()));

  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  form.add_text("model", is_default_model(params.model) ? std::string(kDefaultBatchModel) : *params.model);
  if (!params.languages.empty()) form.add_text("language", language_iso639_1_code(params.languages.front().iso639));
  form.add_text("response_format", "verbose_json");
  form.add_text("timestamp_granularities", "word");

  http::Request request{.method = http::Method::post, .url = fireworks_batch_url(api_base)};
  request.headers.push_back({"Authorization", api_key});
  std::move(form).attach_to(request);
  auto reply = transcribe_with<FireworksBatchResponse>(std::move(request), fireworks_to_batch_response);
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::fireworks
