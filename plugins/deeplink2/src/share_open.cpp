#include "deeplink2-plugin/share_open.hpp"

#include <web-url/url.hpp>


namespace deeplink2_plugin {

namespace {

const LinkParseError kInvalid{link_error::InvalidShareOpen{}};

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::expected<ShareOpenRequest, LinkParseError> share_open_request(const web_url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (!is_app_link_scheme(scheme) || web_url::url_host(url) != "share" || url.encoded_path() != "/open") return std::unexpected(kInvalid);
  if (!url.encoded_user().empty() || url.has_password() || url.has_port() || url.has_fragment() || !url.has_query())
    return std::unexpected(kInvalid);
  std::string_view raw = url.encoded_query();
  for (std::size_t begin = 0;;) {
    const auto end = std::min(raw.find('&', begin), raw.size());
    if (raw.substr(begin, end - begin).find('=') == std::string_view::npos) return std::unexpected(kInvalid);
    if (end == raw.size()) break;
    begin = end + 1;
  }
  std::optional<std::string> mode, share_id, request_id;
  for (auto& [key, value] : web_url::query_pairs(url)) {
    std::optional<std::string>* slot = key == "mode"         ? &mode
                                       : key == "share_id"   ? &share_id
                                       : key == "request_id" ? &request_id
                                                             : nullptr;
    if (!slot || slot->has_value()) return std::unexpected(kInvalid);
    *slot = std::move(value);
  }
  if (!mode) return std::unexpected(kInvalid);
  if (!share_id) {
    if (*mode != "handoff" || !request_id || !validate_share_open_id(*request_id)) return std::unexpected(kInvalid);
    return ShareOpenRequest{share_open::Handoff{std::move(*request_id)}};
  }
  if (*mode != "account" || request_id || !validate_share_open_id(*share_id)) return std::unexpected(kInvalid);
  return ShareOpenRequest{share_open::Account{std::move(*share_id)}};
}

}  // namespace

bool is_lower_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36 || text == "00000000-0000-0000-0000-000000000000") return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool validate_share_open_id(std::string_view text) { return is_lower_hyphenated_uuid(text) && text[14] == '4'; }

std::expected<ShareOpenRequest, LinkParseError> parse_share_open_request(std::string_view link) {
  auto url = web_url::parse_url(link);
  if (!url) return std::unexpected(kInvalid);
  return share_open_request(*url);
}

IncomingLink parse_incoming_link(std::string_view text) {
  const auto trimmed = trim_ascii_space(text);
  if (trimmed.size() > kMaxShareOpenLinkBytes) {
    for (auto scheme : kAppLinkSchemes)
      if (starts_with_ignoring_case(trimmed, std::string(scheme) + "://share/open")) return kInvalid;
  }
  auto url = web_url::parse_url(trimmed);
  if (!url) return LinkParseError{link_error::UrlParse{"invalid absolute URL"}};
  if (link_route(*url) == "share/open") {
    auto request = share_open_request(*url);
    if (!request) return request.error();
    return std::move(*request);
  }
  auto link = parse_deep_link(trimmed);
  if (!link) return link.error();
  return std::move(*link);
}

}  // namespace deeplink2_plugin
