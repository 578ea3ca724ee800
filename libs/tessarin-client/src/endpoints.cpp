#include "tessarin-client/endpoints.hpp"

#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

}  // namespace

bool host_belongs_to(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool matches_provider_domain(CloudProvider provider, std::string_view host) {
  const auto hosts = provider_hosts();
  for (const auto& domain : hosts->of(provider).service_domains) {
    if (host_belongs_to(host, domain)) return true;
  }
  return false;
}

bool is_cloud_proxy_base(std::string_view base_url) {
  auto url = parse_url(base_url);
  if (!url) return false;
  const std::string host = url_host(*url);
  if (host.empty()) return false;
  if (host == provider_hosts()->house_cloud_api_host) return true;
  return is_local_host(host) && url->encoded_path().find("/stt") != std::string_view::npos;
}

AdapterKind adapter_kind_from_host(std::string_view base_url) {
  auto url = parse_url(base_url);
  if (!url) return AdapterKind::deepgram;
  const std::string host = url_host(*url);
  if (host.empty()) return AdapterKind::deepgram;
  const auto hosts = provider_hosts();
  if (host == hosts->wisprflow_api_host) return AdapterKind::wisprflow;
  if (is_cloud_proxy_base(base_url)) return AdapterKind::corvane;
  if (is_local_host(host) && url->has_port() && url->port() == kArgmaxPort) return AdapterKind::argmax;
  if (host_belongs_to(host, hosts->openrouter_domain)) return AdapterKind::openrouter;
  for (const auto& domain : hosts->siliconflow_domains) {
    if (host_belongs_to(host, domain)) return AdapterKind::siliconflow;
  }
  if (host_belongs_to(host, hosts->zai_domain)) return AdapterKind::zai;
  if (host_belongs_to(host, hosts->gemini_domain)) return AdapterKind::google_generative_ai;
  for (CloudProvider provider : all_cloud_providers()) {
    if (matches_provider_domain(provider, host)) return to_adapter_kind(provider);
  }
  return AdapterKind::deepgram;
}

std::expected<UrlWithQuery, UrlError> default_ws_url(CloudProvider provider) {
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(provider);
  auto url = parse_url("wss://" + entry.default_host + entry.socket_path);
  if (!url) return std::unexpected(UrlError{"invalid_default_ws_url"});
  return UrlWithQuery{std::move(*url), {}};
}

std::expected<Url, UrlError> with_scheme_for_host(const Url& url, std::string_view fallback_host,
                                                  std::string_view path, bool websocket) {
  std::string host = url_host(url);
  if (host.empty()) host = std::string(fallback_host);
  const bool local = is_local_host(host);
  std::string text = local ? (websocket ? "ws" : "http") : (websocket ? "wss" : "https");
  text += "://" + host;
  if (url.has_port() && !url.port().empty()) text += ":" + std::string(url.port());
  text += path;
  auto rebuilt = parse_url(text);
  if (!rebuilt) return std::unexpected(UrlError{"invalid_url"});
  return std::move(*rebuilt);
}

void set_ws_scheme(Url& url) {
  const std::string host = url_host(url);
  if (host.empty() || !is_special(url.scheme())) return;
  const bool ws_default_port = url.has_port() && url.port() == (is_local_host(host) ? "80" : "443");
  url.set_scheme(is_local_host(host) ? "ws" : "wss");
  if (ws_default_port) url.remove_port();
}

void append_url_path(Url& url, std::string_view segment) {
  std::string path(url.encoded_path());
  if (path.ends_with(segment) || path.ends_with(std::string(segment) + "/")) return;
  if (!path.ends_with('/')) path += '/';
  while (segment.starts_with('/')) segment.remove_prefix(1);
  path += segment;
  url.set_encoded_path(path);
}

void append_path_segment(Url& url, std::string_view segment) {
  auto segments = url.segments();
  if (!segments.empty() && segments.back().empty()) segments.pop_back();  // a trailing "/"
  segments.push_back(segment);
}

std::optional<UrlWithQuery> cloud_listen_url(std::string_view base_url) {
  if (base_url.empty()) return std::nullopt;
  auto url = parse_url(base_url);
  if (!url) return std::nullopt;
  const std::string host = url_host(*url);
  if (!is_local_host(host) && host != provider_hosts()->house_cloud_api_host) return std::nullopt;
  QueryPairs pairs = query_pairs(*url);
  url->remove_query();
  append_url_path(*url, "listen");
  set_ws_scheme(*url);
  return UrlWithQuery{std::move(*url), std::move(pairs)};
}

std::expected<UrlWithQuery, UrlError> default_live_url(CloudProvider provider, std::string_view base_url) {
  if (base_url.empty()) return default_ws_url(provider);
  if (auto cloud = cloud_listen_url(base_url)) return std::move(*cloud);
  auto url = parse_url(base_url);
  if (!url) return default_ws_url(provider);
  QueryPairs pairs = query_pairs(*url);
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(provider);
  auto rebuilt = with_scheme_for_host(*url, entry.default_host, entry.socket_path, true);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  return UrlWithQuery{std::move(*rebuilt), std::move(pairs)};
}

bool is_auto_or_cloud_model(std::string_view model) { return model == "auto" || model == "cloud"; }

std::string add_proxy_provider(std::string_view base_url, std::string_view provider_id) {
  auto url = parse_url(base_url);
  if (!url) return std::string(base_url);
  QueryPairs pairs;
  for (auto& pair : query_pairs(*url)) {
    if (pair.first != "provider") pairs.push_back(std::move(pair));
  }
  pairs.emplace_back("provider", std::string(provider_id));
  set_query_pairs(*url, pairs);
  return std::string(url->buffer());
}

Url google_generative_ai_api_base(std::string_view base_url, const tessarin_interface::ListenParams&,
                                  const std::optional<std::string>& api_key) {
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(CloudProvider::google_generative_ai);
  Url url;
  QueryPairs base_pairs;
  if (auto cloud = cloud_listen_url(base_url)) {
    url = std::move(cloud->url);
    base_pairs = std::move(cloud->query);
  } else {
    auto parsed = base_url.empty() ? std::nullopt : parse_url(base_url);
    if (!parsed) parsed = parse_url(hosts->gemini_default_base);
    if (!parsed) throw std::logic_error("invalid_default_google_generative_ai_api_base");
    base_pairs = query_pairs(*parsed);
    auto rebuilt = with_scheme_for_host(*parsed, entry.default_host, entry.socket_path, true);
    if (!rebuilt) rebuilt = with_scheme_for_host(*parse_url(hosts->gemini_default_base), entry.default_host,
                                                 entry.socket_path, true);
    url = std::move(*rebuilt);
  }
  if (is_cloud_proxy_base(base_url)) {
    set_query_pairs(url, base_pairs);
  } else if (api_key && !api_key->empty()) {
    append_query_pairs(url, {{"key", *api_key}});
  }
  return url;
}

Url google_generative_ai_build_ws_url(std::string_view base_url, const tessarin_interface::ListenParams& params) {
  return google_generative_ai_api_base(base_url, params, std::nullopt);
}

Url google_generative_ai_build_ws_url_with_api_key(std::string_view base_url,
                                                   const tessarin_interface::ListenParams& params,
                                                   const std::optional<std::string>& api_key) {
  return google_generative_ai_api_base(base_url, params, api_key);
}

}  // namespace tessarin_client
