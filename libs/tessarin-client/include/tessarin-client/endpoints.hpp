#pragma once
// Provider endpoints: which provider a base URL names, the default socket URLs, and the URL
// helpers the provider URL builders share (scheme by host, path appending, the live URL skeleton,
// the house cloud's proxy tagging).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client {

// Port of the local Argmax-style speech server.
inline constexpr std::string_view kArgmaxPort = "50060";

// The provider a base URL names; every unrecognised or unparsable base is `deepgram`.
AdapterKind adapter_kind_from_host(std::string_view base_url);

// Whether `host` equals one of the provider's service domains or ends with "." and one.
bool matches_provider_domain(CloudProvider provider, std::string_view host);
// Whether `host` equals `domain` or is a subdomain of it.
bool host_belongs_to(std::string_view host, std::string_view domain);

// Failure codes of the URL helpers.
struct UrlError {
  std::string code;  // "invalid_url", "invalid_default_ws_url"
  std::string to_string() const { return code; }
};

struct UrlWithQuery {
  Url url;
  QueryPairs query;  // pairs taken off the base, for the caller to write first
};

// "wss://" + default host + default path, and no query pairs.
std::expected<UrlWithQuery, UrlError> default_ws_url(CloudProvider provider);
// The shared start of the live URL builders: a house-cloud or local base gets "listen" appended
// under ws(s); any other base is rebuilt on the provider's socket path; an empty or unparsable
// base gives the provider's default. The base's query comes back as pairs.
std::expected<UrlWithQuery, UrlError> default_live_url(CloudProvider provider, std::string_view base_url);

// scheme://host[:port]path, the scheme chosen by host (ws/wss with the websocket flag, else
// http/https; local hosts plain). The base's path, query, fragment and user information are not
// carried. A URL without a host takes `fallback_host`.
std::expected<Url, UrlError> with_scheme_for_host(const Url& url, std::string_view fallback_host,
                                                  std::string_view path, bool websocket);
// ws for a local host, wss otherwise; a URL without a host, or of a non-special scheme, is left.
void set_ws_scheme(Url& url);
// Appends `segment` to the path unless the path already ends with it (or it and "/").
void append_url_path(Url& url, std::string_view segment);
// Appends `segment` as one path segment, percent-encoded ("/" in it becomes %2F): a provider's job
// id never reaches another path.
void append_path_segment(Url& url, std::string_view segment);

// The house cloud's API host, or a local host whose path holds "/stt".
bool is_cloud_proxy_base(std::string_view base_url);
// The base with its query re-encoded and ("provider", id) appended; an unparsable base unchanged.
// A `provider` pair the base already carries is dropped first, so the tag is never doubled.
std::string add_proxy_provider(std::string_view base_url, std::string_view provider_id);
// The placeholder model ids "auto" and "cloud" (exact): the provider's default model.
bool is_auto_or_cloud_model(std::string_view model);
// The same for an optional model: absent also means the default.
inline bool is_default_model(const std::optional<std::string>& model) {
  return !model || is_auto_or_cloud_model(*model);
}
// For a local or house-cloud base: the base without query, "listen" appended, ws(s) scheme, and
// the removed query pairs. None for any other base, an empty or an unparsable one.
std::optional<UrlWithQuery> cloud_listen_url(std::string_view base_url);

// Gemini's socket URL: the house cloud's listen URL where the base is one, else the base (or
// the Gemini default base) rebuilt on the BidiGenerateContent path. A proxy base's query pairs
// are written back; otherwise a non-empty key is added as `key`.
Url google_generative_ai_api_base(std::string_view base_url, const tessarin_interface::ListenParams& params,
                                  const std::optional<std::string>& api_key);
// The two Gemini URL entries: the first never puts the key into the URL.
Url google_generative_ai_build_ws_url(std::string_view base_url, const tessarin_interface::ListenParams& params);
Url google_generative_ai_build_ws_url_with_api_key(std::string_view base_url,
                                                   const tessarin_interface::ListenParams& params,
                                                   const std::optional<std::string>& api_key);

}  // namespace tessarin_client
