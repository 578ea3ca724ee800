#include "tessarin-client/adapter/soniox.hpp"

#include "base/panic.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::soniox_live {
namespace {

UrlWithQuery default_endpoint() {
  auto url = default_ws_url(CloudProvider::soniox);
  if (!url) base::panic(url.error().to_string());
  return std::move(*url);
}

}  // namespace

std::string soniox_ws_host(std::string_view api_base) {
  auto parsed = parse_url(api_base);
  const std::string host = parsed ? url_host(*parsed) : std::string();
  if (host.starts_with("api.")) return "stt-rt." + host.substr(4);
  return provider_hosts()->of(CloudProvider::soniox).default_host;
}

UrlWithQuery soniox_ws_base_url(std::string_view api_base) {
  if (api_base.empty()) return default_endpoint();
  if (auto cloud = cloud_listen_url(api_base)) return std::move(*cloud);
  auto parsed = parse_url(api_base);
  if (!parsed) return default_endpoint();
  auto url = parse_url("wss://" + soniox_ws_host(api_base) + "/transcribe-websocket");
  if (!url) base::panic("invalid_ws_url");
  return UrlWithQuery{std::move(*url), query_pairs(*parsed)};
}

}  // namespace tessarin_client::soniox_live
