#include "e2ee/base64url.hpp"

#include <array>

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
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out((bytes.size() * 4 + 2) / 3, '\0');
  std::size_t in = 0, at = 0;
  for (; in + 3 <= bytes.size(); in += 3, at += 4) {
    const std::uint32_t group = (std::uint32_t(bytes[in]) << 16) | (std::uint32_t(bytes[in + 1]) << 8) | bytes[in + 2];
    out[at] = kSymbols[group >> 18];
    out[at + 1] = kSymbols[(group >> 12) & 0x3f];
    out[at + 2] = kSymbols[(group >> 6) & 0x3f];
    out[at + 3] = kSymbols[group & 0x3f];
  }
  if (const std::size_t tail = bytes.size() - in; tail > 0) {
    const std::uint32_t group = (std::uint32_t(bytes[in]) << 16) | (tail == 2 ? std::uint32_t(bytes[in + 1]) << 8 : 0);
    out[at] = kSymbols[group >> 18];
    out[at + 1] = kSymbols[(group >> 12) & 0x3f];
    if (tail == 2) out[at + 2] = kSymbols[(group >> 6) & 0x3f];
  }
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

// Public bytes (ciphertext) are decoded through a table: about ten times faster than libsodium's
// constant-time decoder, whose care only secrets need.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 26; ++i) values['A' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 26; ++i) values['a' + i] = static_cast<std::int8_t>(26 + i);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(52 + i);
    values['-'] = 62;
    values['_'] = 63;
    return values;
  }();
  const std::size_t tail = text.size() % 4;
  if (tail == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  auto value = [&](std::size_t i) { return kValues[static_cast<unsigned char>(text[i])]; };
  std::size_t in = 0, out = 0;
  for (; in + 4 <= text.size(); in += 4, out += 3) {
    const int a = value(in), b = value(in + 1), c = value(in + 2), d = value(in + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t group = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    bytes[out] = static_cast<std::uint8_t>(group >> 16);
    bytes[out + 1] = static_cast<std::uint8_t>(group >> 8);
    bytes[out + 2] = static_cast<std::uint8_t>(group);
  }
  if (tail == 2) {
    const int a = value(in), b = value(in + 1);
    if ((a | b) < 0 || (b & 0x0f) != 0) return std::nullopt;  // leftover bits must be zero
    bytes[out] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  } else if (tail == 3) {
    const int a = value(in), b = value(in + 1), c = value(in + 2);
    if ((a | b | c) < 0 || (c & 0x03) != 0) return std::nullopt;
    bytes[out] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    bytes[out + 1] = static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2));
  }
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
