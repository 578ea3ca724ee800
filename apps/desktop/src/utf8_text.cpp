#include "utf8_text.hpp"

#include <cstdint>

namespace brevanto {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;
  std::size_t length;  // of the sequence, or of the maximal ill-formed subpart when not `valid`
  bool valid;
};

// The sequence at the start of non-empty `bytes`, checked by Unicode table 3-7.
Decoded decode_one(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
    if (i >= bytes.size() || byte(i) < min || byte(i) > max) return {0, i, false};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded decoded = decode_one(bytes);
    if (!decoded.valid) return false;
    bytes.remove_prefix(decoded.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded decoded = decode_one(bytes);
    if (decoded.valid) out.append(bytes.substr(0, decoded.length));
    else out.append(kReplacement);  // one per maximal ill-formed subpart
    bytes.remove_prefix(decoded.length);
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decode_one(text);
    if (!decoded.valid || !is_white_space(decoded.code_point)) break;
    text.remove_prefix(decoded.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded decoded = decode_one(text.substr(start));
    if (!decoded.valid || !is_white_space(decoded.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace brevanto
