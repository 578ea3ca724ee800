#pragma once
// The cryptographic primitives, each from a library by its standard: SHA-256 from OpenSSL 3,
// HMAC-SHA256 from OpenSSL 3 for inputs of 128 bytes and more and from libsodium below that (libsodium
// also the fallback for both), X25519 and XChaCha20-Poly1305 (IETF) from libsodium, HKDF-SHA256
// (RFC 5869) from OpenSSL 3.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/secret.hpp"

namespace e2ee::detail {

using Bytes = std::span<const std::uint8_t>;
inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

// libsodium initialised once; false when it cannot be (its random source is then unusable).
bool sodium_ready();
// Fills `out` from the operating system's random source; false when libsodium cannot start.
bool random_fill(std::span<std::uint8_t> out);

void sha256(Bytes input, std::span<std::uint8_t, 32> out);
void hmac_sha256(std::span<const std::uint8_t, 32> key, Bytes input, std::span<std::uint8_t, 32> out);
// HKDF-SHA256 extract and expand to out.size() bytes; false when the derivation fails.
bool hkdf_sha256(Bytes salt, Bytes ikm, Bytes info, std::span<std::uint8_t> out);

// X25519 of a scalar (clamped by the function) and a point; false for an all-zero result.
bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
            std::span<std::uint8_t, 32> out);
void x25519_base(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out);

// XChaCha20-Poly1305: ciphertext followed by the 16-byte tag, appended to `out`.
bool aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kNonceBytes> nonce, Bytes plaintext,
               Bytes aad, std::string& out);
// The plaintext into `out` (replacing its content); false for a ciphertext shorter than the tag or a
// tag that does not verify.
bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kNonceBytes> nonce, Bytes ciphertext,
               Bytes aad, std::string& out);

// Appends an item framed by its length as an unsigned 64-bit big-endian integer.
void append_framed(std::vector<std::uint8_t>& out, Bytes item);
inline void append_framed(std::vector<std::uint8_t>& out, std::string_view item) { append_framed(out, bytes_of(item)); }

}  // namespace e2ee::detail
