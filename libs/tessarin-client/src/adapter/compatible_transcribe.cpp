// The OpenAI-compatible file transcription requests.
#include "http/multipart.hpp"
#include "tessarin-client/adapter/compatible_batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::compatible_batch {

using namespace tessarin_interface;

void add_openrouter_headers(http::Request& request) {
  request.headers.push_back({"HTTP-Referer", provider_hosts()->product_site_url});
  request.headers.push_back({"X-Title", "Brevanto"});
  request.headers.push_back({"X-OpenRouter-Categories", "writing-assistant,personal-agent"});
}

async::Task<std::expected<BatchResponse, SttClientError>> send_compatible_request(http::Request request,
                                                                                  std::string provider) {
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = read_provider_json<CompatibleResponse>(*reply);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return compatible_response_to_batch(std::move(*parsed), provider);
}

async::Task<std::expected<BatchResponse, SttClientError>> compatible_batch_transcribe(std::string api_base,
                                                                                      std::string api_key,
                                                                                      ListenParams params,
                                                                                      std::filesystem::path file,
                                                                                      CompatibleBatchConfig config) {
  http::MultipartForm form;
  form.add_text("model", resolve_batch_model(params.model, config.default_model));
  if (config.response_format) form.add_text("response_format", *config.response_format);
  if (config.timestamp_granularities_field) form.add_text(*config.timestamp_granularities_field, "word");
  if (config.include_language && !params.languages.empty())
    form.add_text("language", language_iso639_1_code(params.languages.front().iso639));
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  form.add_file("file", std::move(*part));

  auto url = batch_url(api_base, default_api_base(config), config.path, "invalid_default_openai_compatible_api_base");
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  if (config.provider == "openrouter") add_openrouter_headers(request);
  std::move(form).attach_to(request);
  auto reply = send_compatible_request(std::move(request), std::string(config.provider));
  co_return co_await std::move(reply);
}

async::Task<std::expected<BatchResponse, SttClientError>> aws_transcribe_transcribe_file(std::string api_base,
                                                                                         std::string api_key,
                                                                                         ListenParams params,
                                                                                         std::filesystem::path file) {
  if (api_base.empty()) co_return std::unexpected(audio_processing_error(std::string(kAwsGatewayRequired)));
  auto request = compatible_batch_transcribe(std::move(api_base), std::move(api_key), std::move(params),
                                             std::move(file), kAwsTranscribe);
  co_return co_await std::move(request);
}

}  // namespace tessarin_client::compatible_batch
