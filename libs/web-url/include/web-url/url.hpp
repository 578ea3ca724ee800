#pragma once
// URL handling shared by the provider URL builders and the deep links: parsing absolute URLs the way browsers
// normalise them (scheme and domain hosts lower-cased, default ports of http, https, ws and wss
// dropped, an empty path of those schemes written "/"), form-encoded query pairs, local hosts.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/url.hpp>

namespace web_url {

using Url = boost::urls::url;

// An ordered list of (key, value) pairs, decoded; keys may repeat.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The absolute URL `text` names, normalised, or none. Schemes http, https, ws and wss need a host.
std::optional<Url> parse_url(std::string_view text);
// The same reading, or why `text` is no such URL: "relative URL without a base" (no scheme), "invalid
// character", "invalid percent-encoding", "empty host" (http, https, ws or wss without one), "invalid
// host" (one that ends early, see authority_is_whole) or "invalid URL syntax".
std::expected<Url, std::string> parse_url_with_reason(std::string_view text);

// Whether what follows the URL's authority is a path of its own (empty or from "/"). Boost.URL 1.81
// ends a host early at a dotted-decimal prefix: "http://127.0.0.1.example.com/" reads as host 127.0.0.1
// and path ".example.com/", which other readers (curl) send to 127.0.0.1.example.com. Such text is not
// taken as a URL.
bool authority_is_whole(const boost::urls::url_view_base& url);

// The host as the URL shows it: "api.example.com", "127.0.0.1", "[::1]"; empty without one.
std::string url_host(const Url& url);

// localhost, 127.0.0.1, 0.0.0.0 and [::1].
bool is_local_host(std::string_view host);

// The URL's query decoded as form pairs ("+" is a space), in order.
QueryPairs query_pairs(const Url& url);
// Replaces the URL's query by the pairs, form-encoded; no pairs leaves no query.
void set_query_pairs(Url& url, const QueryPairs& pairs);
// Appends pairs behind those already in the query.
void append_query_pairs(Url& url, const QueryPairs& pairs);
// Whether `text` may stand as a URL's query (or fragment): characters of RFC 3986's pchar, "/" and
// "?", each "%" followed by two hexadecimal digits. What reading it as part of a URL would check, in one
// quick pass: for long queries whose URL is read without them.
bool is_query_text(std::string_view text);
namespace detail {
inline constexpr auto kHexDigitValues = [] {
  std::array<signed char, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                       : static_cast<signed char>(-1);
  }
  return values;
}();
}  // namespace detail
// The value of a hexadecimal digit (either case), or -1: one table look-up, for the decoding loops.
inline int hex_digit_value(char c) { return detail::kHexDigitValues[static_cast<unsigned char>(c)]; }
// application/x-www-form-urlencoded text of one value.
std::string form_encode(std::string_view text);

}  // namespace web_url
