#include "tessarin-client/adapter/google_cloud/batch.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/inline_audio.hpp"

namespace tessarin_client::google_cloud {

using namespace tessarin_interface;

std::expected<std::string, SttClientError> google_cloud_batch_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::google_cloud, "/v1", "speech:recognize");
}

async::Task<std::expected<BatchResponse, SttClientError>> google_cloud_batch_transcribe(std::string api_base,
                                                                                        std::string api_key,
                                                                                        ListenParams params,
                                                                                        std::filesystem::path file) {
  auto reading = read_inline_audio(file, kInlineAudioLimit, std::string(kInlineAudioRefusal));
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  nlohmann::json body = {{"config", google_cloud_recognition_config(params)}};
  body["audio"] = {{"content", base64_encode(*bytes)}};
  std::string().swap(*bytes);

  auto url = google_cloud_batch_url(api_base);
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  body = nullptr;
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = read_provider_json<GoogleCloudResponse>(*reply);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return google_cloud_batch_response(std::move(parsed->results));
}

}  // namespace tessarin_client::google_cloud
