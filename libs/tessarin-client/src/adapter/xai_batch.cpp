#include "tessarin-client/adapter/xai_batch.hpp"

#include "base/panic.hpp"
#include "http/multipart.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "base/utf8.hpp"

namespace tessarin_client::xai_batch {

using namespace tessarin_interface;

std::vector<BatchWord> xai_batch_words_to_result(std::vector<XaiBatchWord> words, std::int32_t channel) {
  std::vector<BatchWord> out;
  out.reserve(words.size());
  for (auto& w : words) {
    std::string punctuated = w.text;
    out.push_back(BatchWord{std::move(w.text), w.start, w.end, 1.0, channel, w.speaker, std::move(punctuated)});
  }
  return out;
}

BatchChannel xai_batch_channel_to_result(XaiBatchChannel channel) {
  return BatchChannel{{BatchAlternatives{std::string(base::trim_unicode_white_space(channel.text)), 1.0,
                                         xai_batch_words_to_result(std::move(channel.words), channel.index)}}};
}

BatchResponse xai_convert_response(XaiBatchResponse response) {
  BatchResponse out;
  out.metadata = {{"provider", "xai"},
                  {"language", response.language ? nlohmann::json(*response.language) : nlohmann::json(nullptr)},
                  {"duration", response.duration ? nlohmann::json(*response.duration) : nlohmann::json(nullptr)}};
  if (!response.channels.empty()) {
    for (auto& channel : response.channels) out.results.channels.push_back(xai_batch_channel_to_result(std::move(channel)));
  } else {
    out.results.channels.push_back(BatchChannel{{BatchAlternatives{
        std::string(base::trim_unicode_white_space(response.text)), 1.0, xai_batch_words_to_result(std::move(response.words), 0)}}});
  }
  return out;
}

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
    base = parse_url(api_base);
    if (!base) co_return std::unexpected(audio_processing_error("invalid api_base: relative URL without a base"));
  }
  append_url_path(*base, "stt");
  http::Request request{.method = http::Method::post, .url = std::string(base->buffer())};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  std::move(form).attach_to(request);
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = read_provider_json<XaiBatchResponse>(*reply);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return xai_convert_response(std::move(*parsed));
}

}  // namespace tessarin_client::xai_batch
