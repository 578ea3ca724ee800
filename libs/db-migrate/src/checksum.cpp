#include "db-migrate/checksum.hpp"

#include <base/panic.hpp>

#include <openssl/evp.h>

#include <algorithm>

namespace db_migrate {
namespace {

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; an invalid byte decodes to itself with length 1.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[i]);
  auto continuation = [&](std::size_t k) {
    return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
  if (byte >= 0xC2 && byte <= 0xDF && continuation(1)) {
    length = 2;
    return (static_cast<char32_t>(byte & 0x1F) << 6) | bits(1);
  }
  if (byte >= 0xE0 && byte <= 0xEF && continuation(1) && continuation(2)) {
    length = 3;
    return (static_cast<char32_t>(byte & 0x0F) << 12) | (bits(1) << 6) | bits(2);
  }
  length = 1;
  return byte;
}

}  // namespace

Sha384Digest sha384_digest(std::span<const std::uint8_t> bytes) {
  Sha384Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr) != 1 ||
      length != digest.size()) {
    base::panic("SHA-384 digest failed");
  }
  return digest;
}

Sha384Digest sha384_digest(std::string_view text) {
  return sha384_digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = decode(text, i, length);
    if (is_white_space(c)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace db_migrate
