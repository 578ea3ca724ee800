#pragma once
// For tests: a minisign key pair made for the run, and signatures over data in both forms
// (prehashed "ED" and legacy "Ed"), as base64 texts of whole minisign files. Header-only.
#include <updater/minisign.hpp>

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // base64 of "untrusted comment: ...\n" + base64("Ed" ‖ key id ‖ public key) + "\n".
  std::string public_key() const {
    std::string line = "Ed" + bytes(key_id_) + bytes(public_key_);
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(line) + "\n");
  }

  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:0") const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           secret_key_.data());
    }
    std::string global_input = bytes(signature) + trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key_.data());
    const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(signature);
    return base64_encode("untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                         "\ntrusted comment: " + trusted + "\n" + base64_encode(bytes(global)) + "\n");
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace updater::testing
