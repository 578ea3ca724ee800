#pragma once
// Minisign signatures over libsodium (Ed25519; BLAKE2b-512 for prehashed "ED" signatures, the raw
// data for legacy "Ed" ones). Keys and signatures arrive as the base64 text (standard alphabet,
// canonical "=" fill) of the whole minisign file: the public key's comment and key lines, the
// signature's untrusted comment, signature, trusted comment and global signature lines.
#include <expected>
#include <string>
#include <string_view>

namespace updater {

// Errors: the base64 decoder's message, "Invalid encoding in minisign data", "The signature was
// created with a different key than the one provided", "This signature algorithm is not supported
// by this implementation", "The signature verification failed".
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                                 std::string_view public_key_base64);

// Standard base64 with the "=" fill; the decoder refuses anything else.
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace updater
