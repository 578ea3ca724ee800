#include "http/multipart.hpp"
#include "tessarin-client/adapter/mistral/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/provider_records.hpp"

namespace tessarin_client::mistral {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> mistral_batch_transcribe(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  for (const auto& [name, value] : mistral_batch_form_fields(params.model)) form.add_text(name, value);
  auto url = provider_batch_url(api_base, CloudProvider::mistral, "/v1", "audio/transcriptions");
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(form).attach_to(request);
  co_return co_await transcribe_with(std::move(request), &mistral_batch_to_response);
}

}  // namespace tessarin_client::mistral
