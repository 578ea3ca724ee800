#include "unicode_trim.hpp"

#include <cstdint>
#include <optional>

namespace db_plugin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The code point starting at `at`, or none when the bytes there are not a well-formed sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return Decoded{c, length};
}

// The start of the code point that ends at `end` (exclusive).
std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
  }
  auto decoded = decode_at(text, start);
  if (!decoded || start + decoded->length != end) return std::nullopt;
  return decoded;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto decoded = decode_before(text, end);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    end -= decoded->length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace db_plugin
