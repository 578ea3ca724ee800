// Aqua Voice's file transcription request.
#include "tessarin-client/adapter/aquavoice/batch.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::aquavoice {

using namespace tessarin_interface;

namespace {
BatchResponse from_answer(AquaVoiceResponse answer) { return aquavoice_to_batch_response(std::move(answer.text)); }
}  // namespace

async::Task<std::expected<BatchResponse, SttClientError>> aquavoice_transcribe_file(std::string api_base,
                                                                                   std::string api_key,
                                                                                   ListenParams params,
                                                                                   std::filesystem::path file) {
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  form.add_text("model", aquavoice_model_or_default(params.model));
  if (params.languages.size() == 1) form.add_text("language", language_iso639_1_code(params.languages.front().iso639));
  if (!params.keywords.empty()) {
    std::string prompt;
    for (const auto& keyword : params.keywords) {
      if (!prompt.empty()) prompt += ", ";
      prompt += keyword;
    }
    form.add_text("prompt", prompt);
  }
  auto url = aquavoice_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(form).attach_to(request);
  auto reply = transcribe_with<AquaVoiceResponse>(std::move(request), from_answer);
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::aquavoice
