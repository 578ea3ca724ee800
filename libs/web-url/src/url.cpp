#include "web-url/url.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace web_url {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() &&
               hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// What a query may hold as it stands (RFC 3986's pchar, "/" and "?"), besides "%" escapes.
constexpr std::string_view kQueryChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/?";

#if defined(__SSE2__)
__m128i load_block(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 0xFF in each lane whose byte lies in [lo, hi]: the range moved to the bottom of the signed bytes.
__m128i in_range(__m128i v, unsigned char lo, unsigned char hi) {
  return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo))),
                        _mm_set1_epi8(static_cast<char>(-128 + (hi - lo) + 1)));
}

__m128i hex_lanes(__m128i v) {
  return _mm_or_si128(in_range(v, '0', '9'), in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'f'));
}

// The lanes of kQueryChars and "%": the visible ASCII bytes "!" to "~" less " # < > [ \ ] ^ ` { | }.
__m128i query_or_percent_lanes(__m128i v) {
  __m128i refused = in_range(v, '"', '#');
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')));  // < >
  refused = _mm_or_si128(refused, in_range(v, '[', '^'));
  refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
  refused = _mm_or_si128(refused, in_range(v, '{', '}'));
  return _mm_andnot_si128(refused, in_range(v, '!', '~'));
}
#endif

std::string encode_pairs(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace

bool is_query_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while the two bytes after the block can be read too (an escape's digits),
  // as bit masks: each byte allowed or a "%", each "%" followed by two hexadecimal digits.
  for (; i + 18 <= n; i += 16) {
    const __m128i v = load_block(p + i);
    if (_mm_movemask_epi8(query_or_percent_lanes(v)) != 0xFFFF) return false;
    const auto percent = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))));
    const unsigned hex = static_cast<unsigned>(_mm_movemask_epi8(hex_lanes(v))) |
                         unsigned{hex_digit_value(text[i + 16]) >= 0} << 16 | unsigned{hex_digit_value(text[i + 17]) >= 0} << 17;
    if ((percent & ~(hex >> 1 & hex >> 2)) != 0) return false;
  }
#endif
  static constexpr auto kAllowed = [] {
    std::array<bool, 256> allowed{};
    for (unsigned char c : kQueryChars) allowed[c] = true;
    return allowed;
  }();
  for (; i < n; ++i) {
    if (kAllowed[p[i]]) continue;
    if (p[i] != '%' || i + 2 >= n || hex_digit_value(text[i + 1]) < 0 || hex_digit_value(text[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// Why Boost.URL did not read `text` as a URL, in the words a reader of the error understands.
std::string refusal_reason(std::string_view text) {
  const auto scheme_end = text.find(':');
  const auto is_scheme_char = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  const auto first = text.empty() ? '\0' : text.front();
  if (scheme_end == std::string_view::npos || !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme_end), is_scheme_char))
    return "relative URL without a base";
  constexpr std::string_view kUrlChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=%";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kUrlChars.find(text[i]) == std::string_view::npos) return "invalid character";
    if (text[i] == '%' && (i + 2 >= text.size() || hex_digit_value(text[i + 1]) < 0 || hex_digit_value(text[i + 2]) < 0))
      return "invalid percent-encoding";
  }
  return "invalid URL syntax";
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  auto url = parse_url_with_reason(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::expected<Url, std::string> parse_url_with_reason(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    // A fragment is allowed in a URL, not in an absolute URI.
    auto with_fragment = boost::urls::parse_uri(text);
    if (!with_fragment) return std::unexpected(refusal_reason(text));
    parsed = boost::urls::url_view(*with_fragment);
  }
  if (!authority_is_whole(*parsed)) return std::unexpected(std::string("invalid host"));
  Url url(*parsed);
  // Rewriting the scheme moves the whole text: only when it has upper-case letters.
  if (auto lowered = lower(url.scheme()); lowered != url.scheme()) url.set_scheme(lowered);
  const std::string scheme(url.scheme());
  if (is_special(scheme)) {
    if (!url.has_authority() || url.encoded_host().empty()) return std::unexpected(std::string("empty host"));
    if (url.host_type() == boost::urls::host_type::name) {
      url.set_encoded_host(lower(url.encoded_host()));
    }
    if (url.has_port() && (url.port().empty() || url.port() == default_port(scheme))) url.remove_port();
    if (url.encoded_path().empty()) {
      // Rebuilt as text: setting the path of an authority-only URL in place writes "/./".
      std::string rebuilt = scheme + "://" + std::string(url.encoded_authority()) + "/";
      if (url.has_query()) rebuilt += "?" + std::string(url.encoded_query());
      if (url.has_fragment()) rebuilt += "#" + std::string(url.encoded_fragment());
      auto again = boost::urls::parse_uri(rebuilt);
      if (!again) return std::unexpected(refusal_reason(rebuilt));
      url = Url(*again);
    }
  }
  return url;
}

bool authority_is_whole(const boost::urls::url_view_base& url) {
  return !url.has_authority() || url.encoded_path().empty() || url.encoded_path().front() == '/';
}

std::string url_host(const Url& url) {
  if (!url.has_authority()) return {};
  return std::string(url.encoded_host_and_port().substr(0, url.encoded_host().size()));
}

bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]";
}

QueryPairs query_pairs(const Url& url) {
  QueryPairs pairs;
  if (!url.has_query()) return pairs;
  std::string_view query = url.encoded_query();
  std::size_t begin = 0;
  while (begin <= query.size()) {
    std::size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(begin, end - begin);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), "");
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    begin = end + 1;
  }
  return pairs;
}

void set_query_pairs(Url& url, const QueryPairs& pairs) {
  if (pairs.empty()) {
    url.remove_query();
  } else {
    url.set_encoded_query(encode_pairs(pairs));
  }
}

void append_query_pairs(Url& url, const QueryPairs& pairs) {
  QueryPairs all = query_pairs(url);
  all.insert(all.end(), pairs.begin(), pairs.end());
  set_query_pairs(url, all);
}

}  // namespace web_url
