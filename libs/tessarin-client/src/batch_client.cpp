#include "tessarin-client/batch_client.hpp"

#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client {

std::string_view batch_provider_id(AdapterKind kind) {
  if (kind == AdapterKind::corvane) return "dalmeric";
  return adapter_kind_as_str(kind);
}

bool is_local_stt_proxy(std::string_view base_url) {
  auto url = parse_url(base_url);
  if (!url) return false;
  if (!is_local_host(url_host(*url))) return false;
  return url->encoded_path().find("/stt") != std::string_view::npos;
}

tessarin_interface::ListenParams normalize_languages(tessarin_interface::ListenParams params) {
  params.languages = dedup_languages(params.languages);
  return params;
}

std::expected<BatchClient, std::string> build_batch_client(BatchAdapter adapter, BatchClientBuilder builder) {
  if (!builder.api_base) return std::unexpected(std::string("api_base is required"));
  BatchClient client;
  client.adapter_ = adapter;
  client.api_base_ = std::move(*builder.api_base);
  client.api_key_ = builder.api_key.value_or("");
  client.params_ = builder.params ? std::move(*builder.params) : tessarin_interface::ListenParams{};
  if (is_cloud_proxy_base(client.api_base_)) client.api_base_ = add_proxy_provider(client.api_base_, adapter.provider_id);
  client.params_ = normalize_languages(std::move(client.params_));
  return client;
}

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> BatchClient::transcribe_file(
    std::filesystem::path file) const {
  auto request = adapter_.transcribe_file(api_base_, api_key_, params_, std::move(file));
  co_return co_await std::move(request);
}

}  // namespace tessarin_client
