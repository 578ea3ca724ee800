#include "http/checked.hpp"
#include "tessarin-client/adapter/google_generative_ai/batch.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/inline_audio.hpp"

namespace tessarin_client::google_generative_ai {

using namespace tessarin_interface;

using Outcome = std::expected<BatchResponse, SttClientError>;

async::Task<Outcome> google_generative_ai_batch_transcribe(std::string api_base, std::string api_key,
                                                           ListenParams params, std::filesystem::path file) {
  auto reading = read_inline_audio(file, kInlineAudioLimit, std::string(kInlineAudioRefusal));
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));

  nlohmann::json body = {
      {"model", google_generative_ai_batch_model(params.model)},
      {"generation_config", {{"transcription_config", google_generative_ai_transcription_config(params)}}},
  };
  {
    std::string data = base64_encode(*bytes);
    std::string().swap(*bytes);  // the raw audio goes once its text exists
    body["input"] = nlohmann::json::array(
        {{{"type", "audio"}, {"data", std::move(data)}, {"mime_type", std::string(http::mime_type_for_path(file))}}});
  }

  auto url = google_generative_ai_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"x-goog-api-key", api_key});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  body = nullptr;

  auto reply = co_await send_batch_request_with_status(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto value = read_provider_json<nlohmann::json>(reply->body);
  if (!value) co_return std::unexpected(std::move(value.error()));
  // A success status whose document is an error report is no transcript.
  if (value->is_object()) {
    if (auto error = value->find("error"); error != value->end() && error->is_object()) {
      const auto message = error->find("message");
      SttClientError failure{SttClientError::Kind::ProviderFailure,
                             message != error->end() && message->is_string() ? message->get<std::string>()
                                                                             : std::string("provider error")};
      failure.retryable = false;
      failure.status = reply->status;
      co_return std::unexpected(std::move(failure));
    }
  }
  co_return google_generative_ai_parse_batch_response(*value);
}

}  // namespace tessarin_client::google_generative_ai
