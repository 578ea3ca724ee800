#include "utf8_text.hpp"

#include <base/utf8.hpp>

#include <cstdint>

namespace brevanto {

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const base::Utf8Sequence decoded = base::decode_utf8(text);
    if (!decoded.valid || !base::is_unicode_white_space(decoded.code_point)) break;
    text.remove_prefix(decoded.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const base::Utf8Sequence decoded = base::decode_utf8(text.substr(start));
    if (!decoded.valid || !base::is_unicode_white_space(decoded.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

}  // namespace brevanto
