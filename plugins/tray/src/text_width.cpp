// Display widths by Unicode's East Asian Width (ICU's property data).
#include "tray-plugin/schedule.hpp"

#include <base/utf8.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tray_plugin {

namespace {

constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kEmojiPresentationSelector = 0xFE0F;

std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

bool zero_width(UChar32 c) {
  const auto category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return c != 0xAD;
  if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return true;  // zero-width space, Hangul medial vowels
  return u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
}

// One code point above U+009F on its own.
std::size_t single_width(UChar32 c) {
  if (zero_width(c)) return 0;
  const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  return 1;
}

bool emoji(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EMOJI); }
bool regional_indicator(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

std::vector<std::string_view> white_space_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::int32_t i = 0, start = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const auto before = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (before > start) pieces.push_back(text.substr(start, before - start));
      start = i;
    }
  }
  if (length > start) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::size_t tray_text_width(std::string_view text) {
  const auto points = code_points(text);
  std::size_t width = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const UChar32 c = points[i];
    if (c < 0xA0) {
      ++width;
      continue;
    }
    if (regional_indicator(c) && i + 1 < points.size() && regional_indicator(points[i + 1])) {
      width += 2;  // a flag
      ++i;
      continue;
    }
    auto own = single_width(c);
    if (emoji(c)) {
      // A text-style emoji shown as emoji takes two columns; joined emoji show as one picture.
      if (i + 1 < points.size() && points[i + 1] == kEmojiPresentationSelector) own = 2;
      while (i + 2 < points.size() && points[i + 1] == kZeroWidthJoiner && emoji(points[i + 2])) i += 2;
    }
    width += own;
  }
  return width;
}

std::string trim_tray_text(std::string_view text) {
  const auto pieces = white_space_pieces(text);
  if (pieces.empty()) return {};
  const auto* begin = pieces.front().data();
  const auto* end = pieces.back().data() + pieces.back().size();
  return std::string(begin, end);
}

std::string shorten_tray_text(std::string_view text, std::size_t budget) {
  std::string joined;
  for (const auto piece : white_space_pieces(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) joined = "Untitled event";
  if (tray_text_width(joined) <= budget) return joined;
  if (budget <= 1) return "\u2026";

  std::string cut;
  std::size_t width = 0;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(joined.size());
  while (i < length) {
    const auto before = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(joined.data()), i, length, c);
    std::size_t own = 0;
    if (c < 0) own = 1;
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) own = 0;
    else if (c < 0x7F) own = 1;
    else own = single_width(c);
    if (width + own >= budget) break;
    width += own;
    cut.append(joined, before, i - before);
  }
  return cut + "\u2026";
}

}  // namespace tray_plugin
