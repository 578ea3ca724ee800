#include "export-core/markup.hpp"

namespace export_core {

namespace {

constexpr std::string_view kSigns = "\\#$[]{}<>@*_`/~-+=";

// The markup's line breaks: LF, VT, FF, CR (alone or before LF), NEL, LINE and PARAGRAPH SEPARATOR.
// Returns the length of the break at `i`, 0 when there is none.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  const auto rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Where a numbered list item could begin: the start of a line, after its indentation, then digits.
  enum class Line { start, digits, other } line = Line::start;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = line_break_at(text, i)) {
      out.append(text.substr(i, n));
      i += n;
      line = Line::start;
      continue;
    }
    const char c = text[i++];
    if (kSigns.find(c) != std::string_view::npos) {
      out += '\\';
      line = Line::other;
    } else if (c >= '0' && c <= '9') {
      if (line == Line::start) line = Line::digits;
    } else if (c == '.') {
      if (line == Line::digits) out += '\\';
      line = Line::other;
    } else if (c != ' ' && c != '\t') {
      line = Line::other;
    } else if (line == Line::digits) {
      line = Line::other;
    }
    out += c;
  }
  return out;
}

}  // namespace export_core
