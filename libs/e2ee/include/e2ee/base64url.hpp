#pragma once
// Base64url (RFC 4648 section 5: "-" and "_") without padding, the text form of every byte string of
// the E2EE formats. Writing never pads. Reading is strict: "=" anywhere, any byte outside the
// alphabet (white space included), a length that leaves one symbol over and a last symbol whose
// leftover low bits are not zero are all refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace e2ee {

// Public bytes (ciphertext, public keys, nonces, hashes and ids) go through tables whose time depends
// on the bytes; secrets go through the two functions marked constant-time (libsodium's coder).
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// For secrets, in constant time: appends the text to `out` (reserve ahead to keep a secret text in one
// buffer).
void base64url_encode_into(std::string& out, std::span<const std::uint8_t> bytes);

// For public bytes (ciphertext): a table decoder, whose time depends on the text.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// Decodes a text of exactly out.size() bytes straight into `out` (a secret's own buffer) in constant
// time (libsodium); false for a text that is not strict base64url or decodes to another length (`out`
// is then wiped).
bool base64url_decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace e2ee
