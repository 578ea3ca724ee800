#pragma once
// The links that reach the app from outside (its URL schemes, the loopback callback server), each
// turned into one typed `DeepLink` before anything acts on it.
//
// The route key is the URL's host, then "/" and its path without leading slashes (escapes left as
// they are), compared exactly with "auth/callback", "integration/callback" and
// "onboarding-demo/complete"; the scheme plays no part. The query goes to the kind's record
// (deeplink2-plugin/query.hpp); the fragment is ignored. JSON: {"to": "/auth/callback", "search": {...}}.
#include "deeplink2-plugin/query.hpp"

#include <json/schema.hpp>
#include <web-url/url.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace deeplink2_plugin {

constexpr auto json_schema(json::tag<AuthCallbackSearch>) {
  return json::record<AuthCallbackSearch>(
      "AuthCallbackSearch", json::field("access_token", &AuthCallbackSearch::access_token).or_default(),
      json::field("refresh_token", &AuthCallbackSearch::refresh_token).or_default(),
      json::field("code", &AuthCallbackSearch::code), json::field("state", &AuthCallbackSearch::state));
}
constexpr auto json_schema(json::tag<IntegrationCallbackSearch>) {
  return json::record<IntegrationCallbackSearch>(
      "IntegrationCallbackSearch", json::field("integration_id", &IntegrationCallbackSearch::integration_id),
      json::field("status", &IntegrationCallbackSearch::status),
      json::field("disconnected_connection_id", &IntegrationCallbackSearch::disconnected_connection_id),
      json::field("return_to", &IntegrationCallbackSearch::return_to));
}
constexpr auto json_schema(json::tag<OnboardingDemoCompleteSearch>) {
  return json::record<OnboardingDemoCompleteSearch>("OnboardingDemoCompleteSearch");
}

struct DeepLink : std::variant<AuthCallbackSearch, IntegrationCallbackSearch, OnboardingDemoCompleteSearch> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<DeepLink>) {
  return json::adjacently_tagged<DeepLink>("DeepLink", "to", "search",
                                           json::alternative<AuthCallbackSearch>("/auth/callback"),
                                           json::alternative<IntegrationCallbackSearch>("/integration/callback"),
                                           json::alternative<OnboardingDemoCompleteSearch>("/onboarding-demo/complete"));
}

// The link schemes of every build of the app (each build registers one of them; all are accepted).
inline constexpr std::array<std::string_view, 8> kAppLinkSchemes = {
    "corvane", "corvane-staging", "corvane-nightly", "corvane-dev", "dalmeric", "dalmeric-staging", "dalmeric-nightly",
    "dalm"};
// Exactly one of kAppLinkSchemes (lower case).
bool is_app_link_scheme(std::string_view scheme);

// The kind's "to" value: "/auth/callback", "/integration/callback" or "/onboarding-demo/complete".
std::string_view kind_path(const DeepLink& link);

// Why a link text gave no link.
namespace link_error {
struct UnknownPath {
  std::string route;
  bool operator==(const UnknownPath&) const = default;
};
struct UrlParse {
  std::string kind;
  bool operator==(const UrlParse&) const = default;
};
struct QueryDecode {
  QueryDecodeError error;
  bool operator==(const QueryDecode&) const = default;
};
struct InvalidShareOpen {
  bool operator==(const InvalidShareOpen&) const = default;
};
}  // namespace link_error

struct LinkParseError
    : std::variant<link_error::UnknownPath, link_error::UrlParse, link_error::QueryDecode, link_error::InvalidShareOpen> {
  using variant::variant;
  // The log's form: UnknownPath("auth"), UrlParse(invalid URL), QueryDecode(record: missing field
  // `status`), InvalidShareOpen. Never shown to the front end.
  std::string debug_text() const;
};

// The host, then "/" and the path without its leading slashes when anything is left of it.
std::string link_route(const web_url::Url& url);

// The route of a text in the plain form scheme://host/path (no web scheme, user, port or escapes), found
// without the URL reader; none for any other text, which the reader decides. Where it gives a route,
// the reader accepts the text and link_route gives the same.
std::optional<std::string> plain_link_route(std::string_view text);

// The link `text` names (not trimmed), or why not. No state, no I/O, no log.
std::expected<DeepLink, LinkParseError> parse_deep_link(std::string_view text);

}  // namespace deeplink2_plugin
