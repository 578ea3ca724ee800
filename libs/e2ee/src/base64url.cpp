#include "e2ee/base64url.hpp"

#include <sodium.h>

#include "e2ee/secret.hpp"

namespace e2ee {

void base64url_encode_into(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  const std::size_t with_nul = sodium_base64_ENCODED_LEN(bytes.size(), kVariant);
  const std::size_t start = out.size();
  out.resize(start + with_nul);
  sodium_bin2base64(out.data() + start, with_nul, bytes.data(), bytes.size(), kVariant);
  out.resize(start + with_nul - 1);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64url_encode_into(out, bytes);
  return out;
}

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Strict decoding into at most out.size() bytes; the number of bytes written, or none.
std::optional<std::size_t> decode(std::string_view text, std::span<std::uint8_t> out) {
  // libsodium 1.0.18 maps some bytes above 0x7F to symbols (its table works on signed chars), so the
  // alphabet is checked here first.
  for (char c : text)
    if (!in_alphabet(c)) return std::nullopt;
  std::size_t written = 0;
  const char* end = nullptr;
  // With b64_end null libsodium fails unless the whole text was consumed; with ignore null no byte
  // is skipped; the no-padding variant refuses "=" and leftover bits that are not zero.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  return written;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  auto written = decode(text, bytes);
  if (!written) return std::nullopt;
  bytes.resize(*written);
  return bytes;
}

bool base64url_decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  // A text of another length cannot give exactly out.size() bytes; this also keeps a longer text
  // from being cut short at the buffer's end.
  if (text.size() != (out.size() * 4 + 2) / 3) return false;
  auto written = decode(text, out);
  if (!written || *written != out.size()) {
    detail::wipe_memory(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace e2ee
