#include "template-app/text.hpp"

#include <base/utf8.hpp>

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
  auto white_at = [&](std::size_t pos) -> std::size_t {  // the length of a White_Space code point at pos, or 0
    auto seq = base::decode_utf8(value.substr(pos));
    return seq.valid && base::is_unicode_white_space(seq.code_point) ? seq.length : 0;
  };
  std::size_t begin = 0;
  while (begin < value.size()) {
    std::size_t n = white_at(begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = value.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    std::size_t n = white_at(start);
    if (n == 0 || start + n != end) break;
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
