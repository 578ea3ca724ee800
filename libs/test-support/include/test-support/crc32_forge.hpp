#pragma once
// For tests of downloads checked by a fixed CRC-32: the four bytes that, appended to content whose
// CRC-32 (IEEE) is `prefix`, make the whole content's CRC-32 `target`.
#include <cstdint>
#include <string>

namespace test_support {

inline std::string crc32_forging_tail(std::uint32_t prefix, std::uint32_t target) {
  std::uint32_t table[256];
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  // Run the CRC backwards over the four bytes.
  std::uint32_t t = ~target;
  for (int k = 0; k < 4; ++k) {
    std::uint32_t j = 0;
    while ((table[j] >> 24) != (t >> 24)) ++j;
    t = ((t ^ table[j]) << 8) | j;
  }
  const std::uint32_t x = t ^ ~prefix;
  return {static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16), static_cast<char>(x >> 24)};
}

}  // namespace test_support
