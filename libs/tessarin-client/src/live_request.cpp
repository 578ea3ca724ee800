#include "tessarin-client/live_request.hpp"

#include <stdexcept>

#include "tessarin-client/endpoints.hpp"

namespace tessarin_client {
namespace {

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string effective_port(const Url& url) {
  if (url.has_port()) return std::string(url.port());
  const auto scheme = url.scheme();
  return scheme == "https" || scheme == "wss" ? "443" : "80";
}

// Whether the socket goes to the host and port of the configured base: a session URL that a
// provider's reply named may point anywhere, and the proxy's credential goes only to the proxy.
bool same_host_and_port(const Url& socket_url, std::string_view api_base) {
  auto base = parse_url(api_base);
  if (!base) return false;
  return url_host(socket_url) == url_host(*base) && effective_port(socket_url) == effective_port(*base);
}

}  // namespace

std::string LiveAdapter::provider_id() const {
  return kind() == AdapterKind::corvane ? "dalmeric" : std::string(adapter_kind_as_str(kind()));
}

async::Task<std::optional<Url>> LiveAdapter::build_ws_url_with_api_key(std::string tagged_base,
                                                                       tessarin_interface::ListenParams params,
                                                                       std::uint8_t channels,
                                                                       std::optional<std::string>) const {
  co_return build_ws_url(tagged_base, params, channels);
}

std::optional<HeaderPair> LiveAdapter::auth_header(const std::optional<std::string>& api_key) const {
  return live_auth_header(kind(), api_key);
}

async::Task<std::expected<ws_client::ConnectionRequest, SttClientError>> build_live_request(
    ListenClientBuilder builder, const LiveAdapter& adapter, tessarin_interface::ListenParams params,
    std::uint8_t channels) {
  const std::string provider = adapter.provider_id();
  if (auto rate = adapter.required_sample_rate(); rate && params.sample_rate != *rate) {
    co_return std::unexpected(SttClientError::provider_configuration(
        provider, "requires " + std::to_string(*rate) + " Hz PCM audio"));
  }
  if (!builder.api_base) throw std::logic_error("api_base is required");
  if (builder.api_key && has_line_break_or_nul(*builder.api_key)) {
    co_return std::unexpected(
        SttClientError::provider_configuration(provider, "API key holds a line break or NUL"));
  }
  for (const auto& [name, value] : builder.extra_headers) {
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value)) {
      co_return std::unexpected(
          SttClientError::provider_configuration(provider, "extra header holds a line break or NUL"));
    }
  }

  std::string tagged_base = add_proxy_provider(*builder.api_base, provider);
  auto keyed = co_await adapter.build_ws_url_with_api_key(tagged_base, params, channels, builder.api_key);
  Url socket_url = keyed ? std::move(*keyed) : adapter.build_ws_url(tagged_base, params, channels);

  auto uri = ws_client::parse_request_uri(socket_url.buffer());
  if (!uri) {
    co_return std::unexpected(SttClientError::provider_configuration(
        provider, "realtime endpoint cannot be used as a WebSocket URI: " + uri.error()));
  }

  ws_client::ConnectionRequest request{std::move(*uri), {}, {}};
  // Wherever the key travels (a header, the URL, the first message), the provider cannot echo it back.
  if (builder.api_key) request.secrets.push_back(*builder.api_key);
  if (is_cloud_proxy_base(*builder.api_base)) {
    if (!same_host_and_port(socket_url, *builder.api_base)) co_return request;
    if (builder.api_key) request.headers.emplace_back("Authorization", "Bearer " + *builder.api_key);
    for (const auto& header : builder.extra_headers) request.headers.push_back(header);
  } else if (auto header = adapter.auth_header(builder.api_key)) {
    request.headers.push_back(std::move(*header));
  }
  co_return request;
}

}  // namespace tessarin_client
