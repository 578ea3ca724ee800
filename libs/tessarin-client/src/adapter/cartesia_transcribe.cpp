// Sending a recorded file to Cartesia and reading its answer.
#include "tessarin-client/adapter/cartesia_batch.hpp"

#include "http/multipart.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::cartesia_batch {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> cartesia_transcribe_file(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  form.add_text("model", cartesia_batch_model(params.model));
  form.add_text("timestamp_granularities[]", "word");
  if (!params.languages.empty()) form.add_text("language", cartesia_language_code(params.languages.front()));
  auto url = cartesia_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::string(url->buffer())};
  for (auto& [name, value] : cartesia_batch_headers(api_key)) request.headers.push_back({name, value});
  std::move(form).attach_to(request);
  co_return co_await transcribe_with(std::move(request), &cartesia_convert_response);
}

}  // namespace tessarin_client::cartesia_batch
