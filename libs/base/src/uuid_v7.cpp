#include "base/uuid_v7.hpp"

#include "base/uuid.hpp"

namespace base {

std::string uuid_v7_from(std::chrono::system_clock::time_point now, const std::array<std::uint8_t, 10>& random) {
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) bytes[6 + i] = random[i];
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0f));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xf];
  }
  return text;
}

std::optional<std::string> new_uuid_v7(std::chrono::system_clock::time_point now) {
  std::array<std::uint8_t, 10> random{};
  if (!fill_system_random(random)) return std::nullopt;
  return uuid_v7_from(now, random);
}

}  // namespace base
