#pragma once
// Share-open links ("corvane://share/open?mode=account&share_id=<uuid>") and the first sorting of
// every incoming link into a share-open request, a deep link, or an error.
#include "deeplink2-plugin/links.hpp"

#include <json/schema.hpp>

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace deeplink2_plugin {

// Longer share-open links are refused before they are parsed.
inline constexpr std::size_t kMaxShareOpenLinkBytes = 512;

namespace share_open {
struct Account {
  std::string share_id;
  bool operator==(const Account&) const = default;
};
struct Handoff {
  std::string request_id;
  bool operator==(const Handoff&) const = default;
};
constexpr auto json_schema(json::tag<Account>) {
  return json::record<Account>("variant ShareOpenRequest::Account", json::field("share_id", &Account::share_id));
}
constexpr auto json_schema(json::tag<Handoff>) {
  return json::record<Handoff>("variant ShareOpenRequest::Handoff", json::field("request_id", &Handoff::request_id));
}
}  // namespace share_open

// JSON: {"mode": "account", "share_id": "..."} or {"mode": "handoff", "request_id": "..."}.
struct ShareOpenRequest : std::variant<share_open::Account, share_open::Handoff> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ShareOpenRequest>) {
  return json::internally_tagged<ShareOpenRequest>("ShareOpenRequest", "mode",
                                                   json::alternative<share_open::Account>("account"),
                                                   json::alternative<share_open::Handoff>("handoff"));
}

// A UUID in lower-case hyphenated form (36 bytes), other than the all-zero one; any version.
bool is_lower_hyphenated_uuid(std::string_view text);
// A lower-case, hyphenated version-4 UUID exactly ("4" at position 14).
bool validate_share_open_id(std::string_view text);

// The request a "share/open" link names, or InvalidShareOpen: one of the app's link schemes, host "share"
// and path "/open" exactly, no user, password, port or fragment, a query of "key=value" pairs only
// with the keys mode, share_id and request_id (form-decoded, each at most once): mode=account with a
// share_id, or mode=handoff with a request_id, the id valid.
std::expected<ShareOpenRequest, LinkParseError> parse_share_open_request(std::string_view link);

// ASCII white space trimmed (not vertical tab); a share-open link over 512 bytes refused unread; the
// route "share/open" (any scheme) parsed as a share-open link, anything else as a deep link.
using IncomingLink = std::variant<DeepLink, ShareOpenRequest, LinkParseError>;
IncomingLink parse_incoming_link(std::string_view text);

}  // namespace deeplink2_plugin
