#include "deeplink2-plugin/links.hpp"

#include <web-url/url.hpp>

namespace deeplink2_plugin {

namespace {

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_alpha(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A registered name's bytes without escapes: letters, digits, "-._~" and "!$&'()*+,;=".
bool is_plain_name_byte(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

constexpr QueryDecodeSettings kLinkQuerySettings{.max_depth = 5, .form_encoding = false, .repeats_are_errors = false};

template <class R>
std::expected<DeepLink, LinkParseError> decoded(std::expected<R, QueryDecodeError> record) {
  if (!record) return std::unexpected(LinkParseError{link_error::QueryDecode{std::move(record.error())}});
  return DeepLink{std::move(*record)};
}

}  // namespace

bool is_app_link_scheme(std::string_view scheme) {
  for (auto known : kAppLinkSchemes)
    if (scheme == known) return true;
  return false;
}

std::string_view kind_path(const DeepLink& link) {
  static constexpr std::string_view kPaths[] = {"/auth/callback", "/integration/callback", "/onboarding-demo/complete"};
  return kPaths[link.index()];
}

std::string LinkParseError::debug_text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, link_error::UnknownPath>) return "UnknownPath(\"" + e.route + "\")";
        else if constexpr (std::is_same_v<E, link_error::UrlParse>) return "UrlParse(" + e.kind + ")";
        else if constexpr (std::is_same_v<E, link_error::QueryDecode>) {
          static constexpr std::string_view kKinds[] = {"record", "syntax", "encoding"};
          return "QueryDecode(" + std::string(kKinds[static_cast<int>(e.error.kind)]) + ": " + e.error.to_string() + ")";
        } else return "InvalidShareOpen";
      },
      static_cast<const LinkParseError::variant&>(*this));
}

std::string link_route(const web_url::Url& url) {
  std::string route = web_url::url_host(url);
  std::string_view path = url.encoded_path();
  while (path.starts_with('/')) path.remove_prefix(1);
  if (!path.empty()) route += "/" + std::string(path);
  return route;
}

std::optional<std::string> plain_link_route(std::string_view text) {
  // Scheme: a lower-case letter, then lower-case letters, digits, "+", "-" and "."; then "//". The web
  // schemes' hosts are lower-cased by the reader: those are left to it.
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !text.substr(colon + 1).starts_with("//")) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (!is_ascii_lower(scheme[0])) return std::nullopt;
  for (char c : scheme)
    if (!is_ascii_lower(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") return std::nullopt;
  // Host: a registered name without escapes (no user, no port); path: segments of the same bytes, ":"
  // and "@", without escapes.
  const auto rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  const auto host = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // A host that starts with a digit may be read as an IPv4 address, and one running on past it refused
  // by the reader: left to it.
  if (!host.empty() && is_ascii_digit(host[0])) return std::nullopt;
  for (char c : host)
    if (!is_plain_name_byte(c)) return std::nullopt;
  for (char c : path)
    if (!is_plain_name_byte(c) && c != ':' && c != '@' && c != '/') return std::nullopt;
  std::string route(host);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (!path.empty()) route.append("/").append(path);
  return route;
}

std::expected<DeepLink, LinkParseError> parse_deep_link(std::string_view text) {
  // The part before the query is read as a URL (or, in its plain form, checked by plain_link_route);
  // the query, long with sign-in tokens, and a fragment after it are only checked, which is what
  // reading them as part of the URL would do. A "#" before any "?" leaves no query: the whole text is
  // read.
  const auto split = text.find_first_of("?#");
  const bool has_query = split != std::string_view::npos && text[split] == '?';
  std::string_view query;
  if (has_query) {
    query = text.substr(split + 1);
    // A query text holds no "#": one pass checks a link without a fragment.
    if (!web_url::is_query_text(query)) {
      const auto hash = query.find('#');
      if (hash == std::string_view::npos || !web_url::is_query_text(query.substr(0, hash)) ||
          !web_url::is_query_text(query.substr(hash + 1)))
        return std::unexpected(LinkParseError{link_error::UrlParse{"invalid absolute URL"}});
      query = query.substr(0, hash);
    }
  }
  const auto before_query = has_query ? text.substr(0, split) : text;
  std::string route;
  if (auto plain = plain_link_route(before_query)) {
    route = std::move(*plain);
  } else {
    auto url = web_url::parse_url(before_query);
    if (!url) return std::unexpected(LinkParseError{link_error::UrlParse{"invalid absolute URL"}});
    route = link_route(*url);
  }
  if (route == "auth/callback") return decoded(decode_auth_callback_query(query, kLinkQuerySettings));
  if (route == "integration/callback") return decoded(decode_integration_callback_query(query, kLinkQuerySettings));
  if (route == "onboarding-demo/complete")
    return decoded(decode_onboarding_demo_complete_query(query, kLinkQuerySettings));
  return std::unexpected(LinkParseError{link_error::UnknownPath{std::move(route)}});
}

}  // namespace deeplink2_plugin
