#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace updater {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2) return std::unexpected(std::string(kInvalidEncoding));
  auto decoded = base64_decode(lines[1]);
  if (!decoded || decoded->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || decoded->substr(0, 2) != "Ed")
    return std::unexpected(std::string(kInvalidEncoding));
  PublicKey key;
  std::copy_n(decoded->data() + 2, 8, key.key_id.begin());
  std::copy_n(decoded->data() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view file) {
  auto lines = lines_of(file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(std::string(kInvalidEncoding));
  auto signature_line = base64_decode(lines[1]);
  auto global_line = base64_decode(lines[3]);
  if (!signature_line || signature_line->size() != 2 + 8 + crypto_sign_BYTES || !global_line ||
      global_line->size() != crypto_sign_BYTES)
    return std::unexpected(std::string(kInvalidEncoding));
  Signature signature;
  const auto algorithm = signature_line->substr(0, 2);
  if (algorithm == "ED") signature.prehashed = true;
  else if (algorithm != "Ed")
    return std::unexpected(std::string("This signature algorithm is not supported by this implementation"));
  std::copy_n(signature_line->data() + 2, 8, signature.key_id.begin());
  std::copy_n(signature_line->data() + 10, crypto_sign_BYTES, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global_line->data(), crypto_sign_BYTES, signature.global_signature.begin());
  return signature;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string base64_encode(std::string_view data) {
  std::string text(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes(data), data.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  sodium_ready();
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("Invalid symbol or padding in base64 text"));
  decoded.resize(length);
  // Canonical only: the text must be what encoding the bytes gives.
  if (base64_encode(decoded) != text) return std::unexpected(std::string("Invalid symbol or padding in base64 text"));
  return decoded;
}

std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                                 std::string_view public_key_base64) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  auto key_file = base64_decode(public_key_base64);
  if (!key_file) return std::unexpected(key_file.error());
  auto signature_file = base64_decode(signature_base64);
  if (!signature_file) return std::unexpected(signature_file.error());
  auto key = read_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(*signature_file);
  if (!signature) return std::unexpected(signature.error());
  if (signature->key_id != key->key_id)
    return std::unexpected(std::string("The signature was created with a different key than the one provided"));

  bool verified = false;
  if (signature->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(), key->key.data()) == 0;
  } else {
    verified = crypto_sign_verify_detached(signature->signature.data(), bytes(data), data.size(), key->key.data()) == 0;
  }
  if (!verified) return std::unexpected(std::string("The signature verification failed"));

  std::string global(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
  global += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(), bytes(global), global.size(), key->key.data()) != 0)
    return std::unexpected(std::string("The signature verification failed"));
  return {};
}

}  // namespace updater
