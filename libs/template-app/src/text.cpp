#include "template-app/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace template_app {
namespace {

struct LanguageRow {
  std::string_view code;
  std::string_view name;
};

constexpr LanguageRow kLanguages[] = {
#include "language_names.inc"
};
static_assert(std::size(kLanguages) == 184);

constexpr bool sorted_by_code() {
  for (std::size_t i = 1; i < std::size(kLanguages); ++i) {
    if (!(kLanguages[i - 1].code < kLanguages[i].code)) return false;
  }
  return true;
}
static_assert(sorted_by_code());

// The code point at `pos` and its length in bytes (invalid bytes count as one code point of their own).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return {c, 1};
  std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n == 1 || pos + n > s.size()) return {0xFFFD, 1};
  char32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  return {cp, n};
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

void append_escaped(std::string& out, std::string_view value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char* ref = nullptr;
    switch (value[i]) {
      case '"': ref = "&#34;"; break;
      case '&': ref = "&#38;"; break;
      case '\'': ref = "&#39;"; break;
      case '<': ref = "&#60;"; break;
      case '>': ref = "&#62;"; break;
      default: continue;
    }
    out.append(value.substr(start, i - start));
    out.append(ref);
    start = i + 1;
  }
  out.append(value.substr(start));
}

std::string_view trim_white_space(std::string_view value) {
  std::size_t begin = 0;
  while (begin < value.size()) {
    auto [cp, n] = decode(value, begin);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = value.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = decode(value, start);
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return value.substr(begin, end - begin);
}

std::string language_name(const std::optional<std::string>& code) {
  constexpr std::string_view kDefault = "English";
  if (!code) return std::string(kDefault);
  // Only a pair of ASCII letters can name a row. Of the code points outside ASCII, full lower-casing
  // turns just one into an ASCII letter: the Kelvin sign U+212A becomes "k". Every other one stays
  // outside ASCII, so lower-casing ASCII and that sign decides the lookup exactly.
  std::string lowered;
  for (std::size_t i = 0; i < code->size(); ++i) {
    char c = (*code)[i];
    if (code->compare(i, 3, "\xE2\x84\xAA") == 0) {
      lowered += 'k';
      i += 2;
    } else {
      lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  std::string key = lowered.substr(0, lowered.find_first_of("-_"));
  if (key.size() != 2) return std::string(kDefault);
  auto it = std::lower_bound(std::begin(kLanguages), std::end(kLanguages), key,
                             [](const LanguageRow& row, const std::string& k) { return row.code < k; });
  if (it != std::end(kLanguages) && it->code == key) return std::string(it->name);
  return std::string(kDefault);
}

std::string current_date(std::chrono::system_clock::time_point now) {
  auto day = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::set<std::string> unknown_template_variables(std::set<std::string> variables) {
  variables.erase("language");
  variables.erase("current_date");
  return variables;
}

}  // namespace template_app
