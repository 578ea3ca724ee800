#include "tessarin-client/adapter/cohere_batch.hpp"

#include "http/multipart.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/language_support.hpp"

namespace tessarin_client::cohere_batch {

using namespace tessarin_interface;

std::string cohere_model_for_request(const std::optional<std::string>& model) {
  if (!model || model->empty() || *model == "auto" || *model == "cloud") return std::string(kDefaultModel);
  return *model;
}

std::expected<std::string, SttClientError> cohere_language_for_request(const ListenParams& params) {
  // The language tables hold Cohere's rule: none, or exactly one that the model's list has.
  if (batch_language_support(AdapterKind::cohere, params.languages, params.model) != 0)
    return std::unexpected(audio_processing_error("Cohere Transcribe requires one supported language"));
  if (params.languages.empty()) return std::string("en");
  return std::string(language_iso639_1_code(params.languages.front().iso639));
}

std::expected<std::string, SttClientError> cohere_batch_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::cohere, "/v2", "audio/transcriptions");
}

BatchResponse cohere_to_batch_response(CohereResponse response, const std::string& language) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string text = std::move(response.text);
  text.erase(0, std::min(text.find_first_not_of(kSpace), text.size()));
  text.erase(text.find_last_not_of(kSpace) + 1);
  BatchResponse out;
  out.metadata = {{"provider", "cohere"}, {"language", language}, {"timing_source", "synthetic_text"}};
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(text), 1.0, {}}}});
  return out;
}

async::Task<std::expected<BatchResponse, SttClientError>> cohere_transcribe_file(std::string api_base,
                                                                                 std::string api_key,
                                                                                 ListenParams params,
                                                                                 std::filesystem::path file) {
  auto language = cohere_language_for_request(params);  // before the file is opened
  if (!language) co_return std::unexpected(std::move(language.error()));
  http::MultipartForm form;
  form.add_text("model", cohere_model_for_request(params.model));
  form.add_text("language", *language);
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  form.add_file("file", std::move(*part));
  auto url = cohere_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(form).attach_to(request);
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = read_provider_json<CohereResponse>(*reply);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return cohere_to_batch_response(std::move(*parsed), *language);
}

}  // namespace tessarin_client::cohere_batch
