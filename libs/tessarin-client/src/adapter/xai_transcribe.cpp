// Sending a recorded file to xAI and reading its answer.
#include "tessarin-client/adapter/xai_batch.hpp"

#include "base/panic.hpp"
#include "http/multipart.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::xai_batch {

using namespace tessarin_interface;

async::Task<std::expected<BatchResponse, SttClientError>> xai_transcribe_file(std::string api_base, std::string api_key,
                                                                              ListenParams params,
                                                                              std::filesystem::path file) {
  http::MultipartForm form;
  if (!params.languages.empty()) {
    form.add_text("format", "true");
    form.add_text("language", language_iso639_1_code(params.languages.front().iso639));
  }
  if (params.num_speakers || params.min_speakers || params.max_speakers) form.add_text("diarize", "true");
  for (const auto& keyword : params.keywords) form.add_text("keyterm", keyword);
  auto part = http::audio_file_part(file);
  if (!part) co_return std::unexpected(audio_processing_error(part.error().message));
  form.add_file("file", std::move(*part));

  std::optional<Url> base;
  if (api_base.empty()) {
    base = parse_url("https://" + provider_hosts()->of(CloudProvider::xai).default_host + "/v1");
    if (!base) base::panic("invalid_default_xai_api_base");
  } else {
    auto given = parse_url_with_reason(api_base);
    if (!given) co_return std::unexpected(audio_processing_error("invalid api_base: " + given.error()));
    base = std::move(*given);
  }
  append_url_path(*base, "stt");
  http::Request request{.method = http::Method::post, .url = std::string(base->buffer())};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(form).attach_to(request);
  co_return co_await transcribe_with(std::move(request), &xai_convert_response);
}

}  // namespace tessarin_client::xai_batch
