#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace base {

Utf8Sequence decode_utf8(std::string_view bytes) {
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

bool is_valid_utf8(std::string_view bytes) {
  // ASCII eight bytes at a time; a sequence-by-sequence check only where a byte has its high bit set.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (!bytes.empty()) {
    std::uint64_t word;
    if (bytes.size() >= sizeof word) {
      std::memcpy(&word, bytes.data(), sizeof word);
      if ((word & kHighBits) == 0) {
        bytes.remove_prefix(sizeof word);
        continue;
      }
    }
    const Utf8Sequence sequence = decode_utf8(bytes);
    if (!sequence.valid) return false;
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const Utf8Sequence sequence = decode_utf8(bytes);
    if (sequence.valid) out.append(bytes.substr(0, sequence.length));
    else out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = decode_utf8(text.substr(at));
    const std::size_t length = seq.length == 0 ? 1 : seq.length;
    if (!(seq.valid && is_unicode_white_space(seq.code_point))) {
      if (first == std::string_view::npos) first = at;
      last_end = at + length;
    }
    at += length;
  }
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

std::vector<std::string_view> unicode_white_space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t token_start = std::string_view::npos;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto sequence = decode_utf8(text.substr(at));
    const bool space = sequence.valid && is_unicode_white_space(sequence.code_point);
    if (space && token_start != std::string_view::npos) {
      tokens.push_back(text.substr(token_start, at - token_start));
      token_start = std::string_view::npos;
    } else if (!space && token_start == std::string_view::npos) {
      token_start = at;
    }
    at += sequence.length == 0 ? 1 : sequence.length;
  }
  if (token_start != std::string_view::npos) tokens.push_back(text.substr(token_start));
  return tokens;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace base
