#pragma once
// UTF-8 checks used wherever outside bytes become text (database rows, log lines, file paths,
// environment values).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Utf8Sequence {
  char32_t code_point;  // 0 when not valid
  std::size_t length;   // of the sequence, or of the maximal ill-formed subpart when not valid
  bool valid;
};

// The sequence at the start of non-empty `bytes`, checked by the Unicode standard's table 3-7.
Utf8Sequence decode_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the rule of the Unicode standard, chapter 3), so valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The first bytes of text, at most max_bytes, cut only at the start of a code point.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space code points.
std::string_view trim_unicode_white_space(std::string_view text);

// The pieces of the text between runs of White_Space code points, empty pieces dropped.
std::vector<std::string_view> unicode_white_space_tokens(std::string_view text);

}  // namespace base
