#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "frontmatter/yaml_value.hpp"

namespace frontmatter {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

YamlValue make(YamlValue::Kind kind, std::string_view text) {
  YamlValue v;
  v.kind = kind;
  v.text = std::string(text);
  return v;
}

YamlValue make_float(std::string_view text, double value) {
  YamlValue v = make(YamlValue::Kind::floating, text);
  v.floating = value;
  return v;
}

// Digits in `base` with an optional sign already taken off; none when a digit is out of range.
// Beyond 64 bits the value is a float.
std::optional<YamlValue> integer(std::string_view text, std::string_view digits, int base, bool negative) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  double approx = 0.0;
  for (char c : digits) {
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    approx = approx * base + d;
    overflow = overflow || __builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
               __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(d), &magnitude);
  }
  constexpr std::uint64_t kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (negative) {
    if (overflow || magnitude > kMinMagnitude) return make_float(text, -approx);
    YamlValue v = make(YamlValue::Kind::integer, text);
    v.integer = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
    return v;
  }
  if (overflow) return make_float(text, approx);
  if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    YamlValue v = make(YamlValue::Kind::integer, text);
    v.integer = static_cast<std::int64_t>(magnitude);
    return v;
  }
  YamlValue v = make(YamlValue::Kind::unsigned_integer, text);
  v.unsigned_integer = magnitude;
  return v;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

YamlValue type_plain_scalar(std::string_view text) {
  using Kind = YamlValue::Kind;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return make(Kind::null, text);
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
    YamlValue v = make(Kind::boolean, text);
    v.boolean = text[0] == 't' || text[0] == 'T';
    return v;
  }

  std::string_view body = text;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    if (auto v = integer(text, body.substr(2), base, negative)) return *v;
    return make(Kind::string, text);
  }
  if (!body.empty() && std::all_of(body.begin(), body.end(), is_digit)) {
    if (body.size() > 1 && body[0] == '0') return make(Kind::string, text);
    return *integer(text, body, 10, negative);
  }

  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return make_float(text, negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return make_float(text, std::numeric_limits<double>::quiet_NaN());
  if (is_core_float(text)) {
    double value = 0.0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the double range: too large is infinite, too small is zero.
      const auto e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return make_float(text, negative ? -value : value);
  }
  return make(Kind::string, text);
}

}  // namespace frontmatter
