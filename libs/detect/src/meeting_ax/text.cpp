#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace detect {

std::string_view trim_text(std::string_view text) {
  // ASCII ends are decided here; only a non-ASCII byte at an end needs the full White_Space table.
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
    return text;
  return base::trim_unicode_white_space(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Most texts are ASCII, whose full lower-casing is the ASCII one.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string fold_label(std::string_view text) { return ascii_lower(trim_text(text)); }

}  // namespace detect
