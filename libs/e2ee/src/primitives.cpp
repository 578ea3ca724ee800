#include "primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

namespace e2ee {
namespace detail {

void wipe_memory(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

bool equal_memory(const void* a, const void* b, std::size_t size) noexcept { return sodium_memcmp(a, b, size) == 0; }

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool random_fill(std::span<std::uint8_t> out) {
  if (!sodium_ready()) return false;
  randombytes_buf(out.data(), out.size());
  return true;
}

namespace {

// SHA-256 is OpenSSL's, whose code uses the processor's SHA extensions where it has them: faster
// than libsodium's portable code at every size (0.2 against 0.3 us for 32 bytes, 1.4 against 6.9 us
// for a 1.4 KB payload). HMAC-SHA256 is OpenSSL's from kHmacOpenSslBytes on; below that both take
// about as long, the key set-up dominating, and libsodium's needs no context allocated. libsodium's
// code stays the fallback. Both compute the same functions.
constexpr std::size_t kHmacOpenSslBytes = 128;

bool openssl_sha256(Bytes input, std::span<std::uint8_t, 32> out) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned int size = 0;
  return md != nullptr && EVP_Digest(input.data(), input.size(), out.data(), &size, md, nullptr) == 1 && size == 32;
}

bool openssl_hmac_sha256(std::span<const std::uint8_t, 32> key, Bytes input, std::span<std::uint8_t, 32> out) {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return false;
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  if (context == nullptr) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  std::size_t size = 0;
  const bool ok = EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(context, input.data(), input.size()) == 1 &&
                  EVP_MAC_final(context, out.data(), &size, out.size()) == 1 && size == 32;
  EVP_MAC_CTX_free(context);  // cleanses the context's copy of the key
  return ok;
}

}  // namespace

void sha256(Bytes input, std::span<std::uint8_t, 32> out) {
  if (openssl_sha256(input, out)) return;
  crypto_hash_sha256(out.data(), input.data(), input.size());
}

void hmac_sha256(std::span<const std::uint8_t, 32> key, Bytes input, std::span<std::uint8_t, 32> out) {
  if (input.size() >= kHmacOpenSslBytes && openssl_hmac_sha256(key, input, out)) return;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, input.data(), input.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
}

bool hkdf_sha256(Bytes salt, Bytes ikm, Bytes info, std::span<std::uint8_t> out) {
  // The fetched algorithm is kept for the process; each derivation gets a context of its own.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  if (context == nullptr) return false;
  char digest[] = "SHA256";
  // OpenSSL wants a buffer even for an empty item (RFC 5869's test case 3 has neither salt nor info).
  static std::uint8_t empty = 0;
  auto data = [](Bytes item) { return item.empty() ? &empty : const_cast<std::uint8_t*>(item.data()); };
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, data(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, data(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, data(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(context);  // cleanses the context's copies of the key material
  if (!ok) sodium_memzero(out.data(), out.size());
  return ok;
}

bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
            std::span<std::uint8_t, 32> out) {
  // libsodium refuses an all-zero result (a point of small order) with -1.
  if (crypto_scalarmult_curve25519(out.data(), scalar.data(), point.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

void x25519_base(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out) {
  crypto_scalarmult_curve25519_base(out.data(), scalar.data());
}

bool aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kNonceBytes> nonce, Bytes plaintext,
               Bytes aad, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<std::uint8_t*>(out.data() + start), &written,
                                                 plaintext.data(), plaintext.size(), aad.data(), aad.size(), nullptr,
                                                 nonce.data(), key.data()) != 0) {
    out.resize(start);
    return false;
  }
  out.resize(start + written);
  return true;
}

bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kNonceBytes> nonce, Bytes ciphertext,
               Bytes aad, std::string& out) {
  if (ciphertext.size() < kTagBytes) return false;
  wipe_memory(out.data(), out.capacity());
  out.assign(ciphertext.size() - kTagBytes, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<std::uint8_t*>(out.data()), &written, nullptr,
                                                 ciphertext.data(), ciphertext.size(), aad.data(), aad.size(),
                                                 nonce.data(), key.data()) != 0) {
    wipe_memory(out.data(), out.size());
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

void append_framed(std::vector<std::uint8_t>& out, Bytes item) {
  const std::uint64_t length = item.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), item.begin(), item.end());
}

}  // namespace detail
}  // namespace e2ee
