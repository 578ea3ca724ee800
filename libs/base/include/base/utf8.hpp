#pragma once
// UTF-8 checks used wherever outside bytes become text (database rows, log lines, file paths,
// environment values).
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct Utf8Sequence {
  char32_t code_point;  // 0 when not valid
  std::size_t length;   // of the sequence, or of the maximal ill-formed subpart when not valid
  bool valid;
};

// The sequence at the start of non-empty `bytes`, checked by the Unicode standard's table 3-7.
Utf8Sequence decode_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the rule of the Unicode standard, chapter 3), so valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space code points.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace base
