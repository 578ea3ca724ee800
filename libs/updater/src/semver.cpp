#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }
bool is_identifier_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!is_numeric(text)) return std::unexpected("unexpected character in " + std::string(what) + " version number");
  if (text.size() > 1 && text[0] == '0') return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre) {
  std::vector<std::string> identifiers;
  const std::string what = pre ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::unexpected("empty identifier segment in " + what);
    if (!std::all_of(part.begin(), part.end(), is_identifier_byte))
      return std::unexpected("unexpected character in " + what + " identifier");
    if (pre && part.size() > 1 && part[0] == '0' && is_numeric(part))
      return std::unexpected("invalid leading zero in pre-release identifier");
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa <=> sb; c != 0) return c;
  return a.size() <=> b.size();  // at equal value, more leading zeros rank higher
}

// Identifier lists: numeric by value, numeric below alphanumeric, alphanumeric by bytes, shorter lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool na = is_numeric(a[i]), nb = is_numeric(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) c = compare_numeric_text(a[i], b[i]);
    else if (na != nb) c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) text += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
  return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  Version version;
  auto rest = text;
  const auto plus = rest.find('+');
  std::string_view build;
  if (plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  std::string_view pre;
  if (dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]) + " version number");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  if (dash != std::string_view::npos) {
    auto identifiers = parse_identifiers(pre, true);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.pre = std::move(*identifiers);
  }
  if (plus != std::string_view::npos) {
    auto identifiers = parse_identifiers(build, false);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

bool is_version_text(std::string_view text) { return parse_version(text).has_value(); }

}  // namespace updater
