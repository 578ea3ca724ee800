#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace detect {

std::string_view trim_text(std::string_view text) { return base::trim_unicode_white_space(text); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string fold_label(std::string_view text) { return ascii_lower(trim_text(text)); }

}  // namespace detect
