#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2ee_test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[static_cast<std::uint8_t>(b) >> 4];
    out += kDigits[static_cast<std::uint8_t>(b) & 0xF];
  }
  return out;
}

inline std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
  return out;
}

}  // namespace e2ee_test
