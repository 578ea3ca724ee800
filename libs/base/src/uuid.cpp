#include "base/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace base {

bool fill_system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_system_random(bytes)) return std::nullopt;
  return uuid_v4_from_bytes(bytes);
}

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32: return std::all_of(text.begin(), text.end(), is_hex);
    case 36: return is_hyphenated_uuid(text);
    case 38: return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45: return text.starts_with("urn:uuid:") && is_hyphenated_uuid(text.substr(9));
    default: return false;
  }
}

std::optional<std::string> uuid_canonical_text(std::string_view text) {
  if (!is_uuid_text(text)) return std::nullopt;
  if (text.size() == 38) text = text.substr(1, 36);
  if (text.size() == 45) text = text.substr(9);
  std::string digits;
  digits.reserve(32);
  for (char c : text)
    if (c != '-') digits.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  std::string canonical;
  canonical.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) canonical.push_back('-');
    canonical.push_back(digits[i]);
  }
  return canonical;
}

}  // namespace base
