#pragma once
// Code-point helpers over UTF-8 text. An ill-formed sequence counts as one code point U+FFFD.
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace transcript::unicode {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

inline CodePoint first(std::string_view text) {
  const auto sequence = base::decode_utf8(text);
  return {sequence.valid ? sequence.code_point : U'\uFFFD', sequence.length};
}

// The last code point of non-empty text.
inline CodePoint last(std::string_view text) {
  std::size_t start = text.size() - 1;
  const std::size_t floor = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto sequence = base::decode_utf8(text.substr(start));
  if (sequence.valid && start + sequence.length == text.size()) return {sequence.code_point, sequence.length};
  return {U'\uFFFD', 1};
}

inline bool is_white_space(char32_t c) { return base::is_unicode_white_space(c); }

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// Decimal, letter and other numbers (general categories Nd, Nl, No).
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// Unicode Lowercase and Uppercase.
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);

// Full, locale-independent lower-casing.
std::string to_lower(std::string_view text);

}  // namespace transcript::unicode
