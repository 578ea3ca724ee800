// ElevenLabs' file transcription request.
#include "base/log.hpp"
#include "tessarin-client/adapter/elevenlabs/batch.hpp"
#include "tessarin-client/batch_http.hpp"

namespace tessarin_client::elevenlabs {

using namespace tessarin_interface;

namespace {
constexpr std::string_view kLogTarget = "tessarin_client::adapter::elevenlabs::batch";

BatchResponse logged_conversion(ElevenLabsBatchResponse response) {
  base::log::info(kLogTarget, "transcript fetched successfully from ElevenLabs");
  return elevenlabs_batch_response(std::move(response));
}
}  // namespace

async::Task<std::expected<BatchResponse, SttClientError>> elevenlabs_transcribe_file(std::string api_base,
                                                                                    std::string api_key,
                                                                                    ListenParams params,
                                                                                    std::filesystem::path file) {
  auto part = named_audio_file_part(file);
  if (!part) co_return std::unexpected(std::move(part.error()));
  http::MultipartForm form;
  form.add_file("file", std::move(*part));
  form.add_text("model_id", elevenlabs_batch_model(params.model));
  form.add_text("diarize", "true");
  form.add_text("timestamps_granularity", "word");
  if (auto speakers = params.num_speakers ? params.num_speakers : params.max_speakers) {
    form.add_text("num_speakers", std::to_string(*speakers));
  }
  if (!params.languages.empty()) {
    form.add_text("language_code", language_iso639_1_code(params.languages.front().iso639));
  }
  auto url = elevenlabs_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  base::log::info(kLogTarget, "uploading_file_to_elevenlabs");
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"xi-api-key", api_key});
  std::move(form).attach_to(request);
  auto reply = transcribe_with<ElevenLabsBatchResponse>(std::move(request), logged_conversion);
  co_return co_await std::move(reply);
}

}  // namespace tessarin_client::elevenlabs
