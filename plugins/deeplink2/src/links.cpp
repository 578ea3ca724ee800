#include "deeplink2-plugin/links.hpp"

#include <web-url/url.hpp>

namespace deeplink2_plugin {

namespace {

constexpr QueryDecodeSettings kLinkQuerySettings{.max_depth = 5, .form_encoding = false, .repeats_are_errors = false};

template <class R>
std::expected<DeepLink, LinkParseError> decoded(std::expected<R, QueryDecodeError> record) {
  if (!record) return std::unexpected(LinkParseError{link_error::QueryDecode{std::move(record.error())}});
  return DeepLink{std::move(*record)};
}

}  // namespace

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

std::expected<DeepLink, LinkParseError> parse_deep_link(std::string_view text) {
  // The part before the query is read as a URL; the query, long with sign-in tokens, and a fragment
  // after it are only checked, which is what reading them as part of the URL would do. A "#" before
  // any "?" leaves no query: the whole text is read.
  const auto split = text.find_first_of("?#");
  const bool has_query = split != std::string_view::npos && text[split] == '?';
  std::string_view query;
  if (has_query) {
    query = text.substr(split + 1);
    const auto hash = query.find('#');
    const bool checked = web_url::is_query_text(query.substr(0, hash)) &&
                         (hash == std::string_view::npos || web_url::is_query_text(query.substr(hash + 1)));
    if (!checked) return std::unexpected(LinkParseError{link_error::UrlParse{"invalid absolute URL"}});
    query = query.substr(0, hash);
  }
  auto url = web_url::parse_url(has_query ? text.substr(0, split) : text);
  if (!url) return std::unexpected(LinkParseError{link_error::UrlParse{"invalid absolute URL"}});
  std::string route = link_route(*url);
  if (route == "auth/callback") return decoded(decode_auth_callback_query(query, kLinkQuerySettings));
  if (route == "integration/callback") return decoded(decode_integration_callback_query(query, kLinkQuerySettings));
  if (route == "onboarding-demo/complete")
    return decoded(decode_onboarding_demo_complete_query(query, kLinkQuerySettings));
  return std::unexpected(LinkParseError{link_error::UnknownPath{std::move(route)}});
}

}  // namespace deeplink2_plugin
