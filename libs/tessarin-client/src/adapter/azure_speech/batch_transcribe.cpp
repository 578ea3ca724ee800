#include "http/multipart.hpp"
#include "tessarin-client/adapter/azure_speech/batch.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::azure_speech {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> azure_speech_batch_transcribe(std::string api_base,
                                                                                        std::string api_key,
                                                                                        ListenParams params,
                                                                                        std::filesystem::path file) {
  if (api_base.empty()) co_return std::unexpected(audio_processing_error(std::string(kMissingEndpoint)));
  http::MultipartForm form;
  form.add_text("definition", azure_speech_definition(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  form.add_file("audio", std::move(*part));
  auto url = azure_speech_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Ocp-Apim-Subscription-Key", api_key});
  std::move(form).attach_to(request);
  co_return co_await transcribe_with(std::move(request), &azure_speech_batch_response);
}

}  // namespace tessarin_client::azure_speech
