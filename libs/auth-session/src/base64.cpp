#include "auth-session/base64.hpp"

#include <sodium.h>

namespace auth_session {

namespace {

int variant(Base64 form) {
  return form == Base64::standard_padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

// libsodium 1.0.18 takes some bytes above 0x7F for symbols of the alphabet: only the alphabet (and
// the padding of the padded form) may reach it.
bool only_alphabet(std::string_view text, Base64 form) {
  for (const char c : text) {
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        (form == Base64::standard_padded ? (c == '+' || c == '/' || c == '=') : (c == '-' || c == '_'));
    if (!symbol) return false;
  }
  return true;
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64 form) {
  std::string text(sodium_base64_encoded_len(bytes.size(), variant(form)), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant(form));
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::string> decode_base64(std::string_view text, Base64 form) {
  if (!only_alphabet(text, form)) return std::nullopt;
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Without an end pointer the whole text must be consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, variant(form)) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace auth_session
