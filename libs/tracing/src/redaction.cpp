#include "tracing/redaction.hpp"

#include <base/utf8.hpp>

#include <platform/dirs.hpp>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tracing {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_word(char c) { return is_hex_digit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_'; }
bool has_non_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Cheap checks that never skip a line the pattern could match; every log line starts with a
// timestamp, which they let through.

// Any IPv4 shape holds "." then 1-3 digits then "."; its digits may be non-ASCII.
bool may_hold_ipv4(std::string_view text) {
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    std::size_t end = dot + 1;
    while (end < text.size() && end - dot <= 3 && is_ascii_digit(text[end])) ++end;
    if (end > dot + 1 && end < text.size() && text[end] == '.') return true;
  }
  return has_non_ascii(text);
}

// Any IPv6 shape holds, at a word boundary, hex{1,4} ":" hex{1,4} ":" hex.
bool may_hold_ipv6(std::string_view text) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    std::size_t start = colon;
    while (start > 0 && colon - start < 4 && is_hex_digit(text[start - 1])) --start;
    if (start == colon || (start > 0 && is_ascii_word(text[start - 1]))) continue;
    std::size_t end = colon + 1;
    while (end < text.size() && end - colon <= 4 && is_hex_digit(text[end])) ++end;
    if (end > colon + 1 && end + 1 < text.size() && text[end] == ':' && is_hex_digit(text[end + 1])) return true;
  }
  return false;
}

bool contains_dash(std::string_view text) { return text.find('-') != std::string_view::npos; }

// One compiled pattern; the marker replaces either the whole match or, when `value_group` is set,
// capture group 1.
struct Rule {
  pcre2_code* code;
  std::string_view marker;
  bool value_group;
  bool (*may_match)(std::string_view);
};

pcre2_code* compile(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    std::fputs("Invalid regex\n", stderr);
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  return code;
}

const std::array<Rule, 4>& rules() {
  static const std::array<Rule, 4> compiled{{
      {compile(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"), IP_MARKER, false, may_hold_ipv4},
      {compile(R"(\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{1,4}\b)"), IP_MARKER, false, may_hold_ipv6},
      {compile(R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"), ID_MARKER, false, contains_dash},
      {compile(R"((?i)\bbearer\s+([a-z0-9._~+/=-]{8,}))"), SECRET_MARKER, true, nullptr},
  }};
  return compiled;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(8, nullptr));
  return data.get();
}

std::string apply(const Rule& rule, std::string text) {
  if (rule.may_match != nullptr && !rule.may_match(text)) return text;
  pcre2_match_data* data = thread_match_data();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::string out;
  std::size_t copied = 0;
  std::size_t offset = 0;
  bool changed = false;
  while (offset <= text.size()) {
    const int rc = pcre2_match(rule.code, subject, text.size(), offset, 0, data, nullptr);
    if (rc < 0) break;  // no further match (or a matching error, which leaves the rest as it is)
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    std::size_t from = ov[0], to = ov[1];
    if (rule.value_group) {
      from = ov[2];
      to = ov[3];
    }
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text, copied, from - copied);
    out += rule.marker;
    copied = to;
    offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  if (!changed) return text;
  out.append(text, copied);
  return out;
}

bool is_local_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// End of the e-mail domain that starts at `start`, or npos. Same result as the greedy pattern
// [a-zA-Z0-9.-]+\.[a-zA-Z]{2,}: the last dot with at least one character before it and two
// letters after it, then every letter that follows.
std::size_t email_domain_end(std::string_view text, std::size_t start) {
  std::size_t run_end = start;
  while (run_end < text.size() && is_domain_char(text[run_end])) ++run_end;
  for (std::size_t dot = run_end; dot-- > start + 1;) {
    if (text[dot] == '.' && dot + 2 < run_end && is_ascii_letter(text[dot + 1]) && is_ascii_letter(text[dot + 2])) {
      std::size_t end = dot + 3;
      while (end < run_end && is_ascii_letter(text[end])) ++end;
      return end;
    }
  }
  return std::string_view::npos;
}

// [a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}, scanned from each "@" so long runs stay linear.
std::string redact_emails(std::string text) {
  if (text.find('@') == std::string::npos) return text;
  std::string out;
  std::size_t copied = 0;
  std::size_t at = text.find('@');
  while (at != std::string::npos) {
    std::size_t start = at;
    while (start > copied && is_local_char(text[start - 1])) --start;
    const std::size_t end = start < at ? email_domain_end(text, at + 1) : std::string::npos;
    if (end == std::string::npos) {
      at = text.find('@', at + 1);
      continue;
    }
    out.append(text, copied, start - copied);
    out += EMAIL_MARKER;
    copied = end;
    at = text.find('@', end);
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

std::string replace_home(std::string_view text, const std::optional<std::string>& home) {
  if (!home || home->size() < 2) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(*home); at != std::string_view::npos; at = text.find(*home, copied)) {
    out.append(text, copied, at - copied);
    out += HOME_MARKER;
    copied = at + home->size();
  }
  out.append(text, copied);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_key_char(char c) { return is_ascii_word(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80; }
bool is_value_char(char c) {
  return is_ascii_word(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}

bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The key that ends at `key_end` is a credential's name: a secret field name, or "api key".
bool is_secret_key(std::string_view text, std::size_t key_start, std::size_t key_end, std::size_t floor) {
  const std::string_view key = text.substr(key_start, key_end - key_start);
  if (is_secret_field_name(key)) return true;
  return equals_lower(key, "key") && key_start >= floor + 4 && equals_lower(text.substr(key_start - 4, 4), "api ");
}

// Where the secret value after the separator at `sep` lies, as [from, to); nothing when there is
// none. Quoted: everything up to the closing quote (or a backslash or line end), at least one
// character. Unquoted: 8 or more value characters, after an optional scheme word ("Basic abc...").
std::optional<std::pair<std::size_t, std::size_t>> secret_value_after(std::string_view text, std::size_t sep) {
  std::size_t v = sep + 1;
  while (v < text.size() && is_space(text[v])) ++v;
  if (v + 1 < text.size() && text[v] == '\\' && is_quote(text[v + 1])) ++v;
  if (v < text.size() && is_quote(text[v])) {
    std::size_t to = v + 1;
    while (to < text.size() && !is_quote(text[to]) && text[to] != '\\' && text[to] != '\r' && text[to] != '\n') ++to;
    if (to == v + 1) return std::nullopt;
    return std::pair{v + 1, to};
  }
  std::size_t word = v;
  while (word < text.size() && is_ascii_letter(text[word])) ++word;
  if (word < text.size() && is_space(text[word])) {
    const std::string_view scheme = text.substr(v, word - v);
    if (equals_lower(scheme, "basic") || equals_lower(scheme, "bearer") || equals_lower(scheme, "digest") ||
        equals_lower(scheme, "token")) {
      while (word < text.size() && is_space(text[word])) ++word;
      v = word;
    }
  }
  std::size_t to = v;
  while (to < text.size() && is_value_char(text[to])) ++to;
  if (to - v < 8) return std::nullopt;
  return std::pair{v, to};
}

std::size_t next_separator(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '=' || text[i] == ':') return i;
  }
  return std::string::npos;
}

// A credential-named key, an optional (escaped) closing quote, "=" or ":", then its value: the value
// becomes the marker. Scanned from each separator, so the cost stays linear in the line.
std::string redact_keyed_secrets(std::string text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t sep = next_separator(text, 0); sep != std::string::npos; sep = next_separator(text, sep + 1)) {
    std::size_t k = sep;
    while (k > copied && is_space(text[k - 1])) --k;
    if (k > copied && is_quote(text[k - 1])) {
      --k;
      if (k > copied && text[k - 1] == '\\') --k;
    }
    const std::size_t key_end = k;
    while (k > copied && is_key_char(text[k - 1])) --k;
    if (k == key_end || !is_secret_key(text, k, key_end, copied)) continue;
    const auto value = secret_value_after(text, sep);
    if (!value) continue;
    out.append(text, copied, value->first - copied);
    out += SECRET_MARKER;
    copied = value->second;
    sep = copied - 1;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

constexpr std::array<std::string_view, 21> EXPECTED_PROVIDER_ERROR_PHRASES{
    "billing_hard_limit_reached", "api key is invalid",  "apikey is invalid",  "credit balance is too low",
    "exceeded your current quota", "incorrect api key",  "insufficient balance", "insufficient credits",
    "insufficient funds",          "insufficient_quota", "invalid api key",    "invalid apikey",
    "invalid x-api-key",           "invalid_api_key",    "not enough credits", "no quota",
    "payment required",            "plans & billing",    "plans and billing",  "quota exceeded",
    "upgrade or purchase credits",
};

}  // namespace

// Full Unicode lower-casing as far as it can make ASCII: A-Z, KELVIN SIGN (U+212A) to "k" and
// U+0130 to "i" + U+0307. Every other character stays non-ASCII either way, so it cannot take part
// in an ASCII phrase.
std::string lower_for_phrases(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string redact_log_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out = redact_emails(replace_home(text, home));
  for (const Rule& rule : rules()) out = apply(rule, std::move(out));
  return redact_keyed_secrets(std::move(out));
}

std::optional<std::string> home_for_redaction() {
  auto dir = platform::home_dir();
  if (!dir) return std::nullopt;
  std::string text = dir->string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() < 2) return std::nullopt;
  return text;
}

std::string redact_text(std::string_view text) { return redact_log_text(text, home_for_redaction()); }

bool is_expected_provider_error(std::string_view text) {
  const std::string lower = lower_for_phrases(text);
  for (std::string_view phrase : EXPECTED_PROVIDER_ERROR_PHRASES) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_secret_field_name(std::string_view name) {
  constexpr std::array<std::string_view, 8> endings{"token",         "secret", "password", "passwd",
                                                    "authorization", "apikey", "_key",     "-key"};
  for (std::string_view ending : endings) {
    if (name.size() >= ending.size() && equals_lower(name.substr(name.size() - ending.size()), ending)) return true;
  }
  return false;
}

std::string redact_log_lines(std::string_view text, const std::optional<std::string>& home) {
  const std::string valid = base::to_valid_utf8(text);
  std::string out;
  std::string_view rest = valid;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::size_t length = newline == std::string_view::npos ? rest.size() : newline + 1;
    const std::string_view line = rest.substr(0, length);
    rest.remove_prefix(length);
    if (is_expected_provider_error(line)) continue;
    out += redact_log_text(line, home);
  }
  return out;
}

}  // namespace tracing
