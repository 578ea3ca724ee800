#include "auth-plugin/auth_file.hpp"

#include "auth_file_format.hpp"
#include "clear_with.hpp"
#include "file_bytes.hpp"

#include <auth-session/base64.hpp>
#include <platform/dirs.hpp>
#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

#include <sodium.h>

#include <cerrno>
#include <unistd.h>

namespace auth_plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::uint64_t kMaxPayload = std::uint64_t{1} << 32;

AuthFileError protection_failed(const std::string& cause) {
  return AuthFileError::message("auth file protection failed: " + cause);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Wipes the key's bytes when the copy goes.
struct KeyBytes {
  std::string bytes;
  ~KeyBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::expected<std::string, AuthFileError> AuthFileProtection::read_key(bool make) const {
  if (!sodium_ready()) return std::unexpected(protection_failed("the cipher library did not start"));
  store2_plugin::SecureStore secrets(identifier_, *slot_);
  const std::string scope(kAuthKeyScope), name(kAuthKeyName);
  auto stored = secrets.read(store2_plugin::Origin::native, scope, name);
  if (!stored) return std::unexpected(protection_failed(stored.error()));
  if (*stored) {
    auto key = auth_session::decode_base64(**stored, auth_session::Base64::standard_padded);
    if (!key || key->size() != kKeyBytes) return std::unexpected(protection_failed("the stored key is malformed"));
    return std::move(*key);
  }
  if (!make) return std::unexpected(protection_failed("the key is not in the secure store"));
  std::string key(kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  auto text = auth_session::encode_base64(key, auth_session::Base64::standard_padded);
  auto written = secrets.write(store2_plugin::Origin::native, scope, name, text);
  sodium_memzero(text.data(), text.size());
  if (!written) return std::unexpected(protection_failed(written.error()));
  return key;
}

std::expected<std::string, AuthFileError> AuthFileProtection::seal(std::string_view plaintext) const {
  auto key = read_key(true);
  if (!key) return std::unexpected(key.error());
  KeyBytes held{std::move(*key)};
  const std::string associated = std::string(kAuthFilePrefix) + identifier_;
  std::string blob(kNonceBytes + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, kNonceBytes);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + kNonceBytes, &length, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, out,
      reinterpret_cast<const unsigned char*>(held.bytes.data()));
  blob.resize(kNonceBytes + length);
  return blob;
}

std::expected<std::string, AuthFileError> AuthFileProtection::open(std::string_view blob) const {
  auto key = read_key(false);
  if (!key) return std::unexpected(key.error());
  KeyBytes held{std::move(*key)};
  if (blob.size() < kNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return std::unexpected(protection_failed("the sealed data could not be opened"));
  const std::string associated = std::string(kAuthFilePrefix) + identifier_;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plaintext(blob.size() - kNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plaintext.data()), &length, nullptr, in + kNonceBytes,
          blob.size() - kNonceBytes, reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), in,
          reinterpret_cast<const unsigned char*>(held.bytes.data())) != 0)
    return std::unexpected(protection_failed("the sealed data could not be opened"));
  plaintext.resize(length);
  return plaintext;
}

std::expected<fs::path, AuthFileError> protected_auth_path(const std::string& identifier) {
  auto data_home = platform::local_app_data_dir();
  if (!data_home)
    return std::unexpected(AuthFileError::io(storage::IoError{"local data directory not available", {}}));
  return (*data_home / identifier / "auth.json").replace_filename("auth.dpapi");
}

std::expected<AuthMap, AuthFileError> unprotect_auth_store(const fs::path& path, const AuthFileProtection& protection) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(AuthFileError::io(bytes.error()));
  auto blob = decode_auth_file(*bytes);
  if (!blob) return std::unexpected(blob.error());
  auto plaintext = protection.open(*blob);
  if (!plaintext) return std::unexpected(plaintext.error());
  auto map = read_auth_map(*plaintext);
  sodium_memzero(plaintext->data(), plaintext->size());
  if (!map) return std::unexpected(AuthFileError{AuthFileError::Kind::json, map.error(), {}});
  return std::move(*map);
}

std::expected<void, AuthFileError> protect_auth_store(const fs::path& path, const AuthMap& map,
                                                      const AuthFileProtection& protection) {
  auto plaintext = write_auth_map(map);
  if (plaintext.size() >= kMaxPayload) return std::unexpected(AuthFileError::message("auth payload is too large"));
  auto blob = protection.seal(plaintext);
  sodium_memzero(plaintext.data(), plaintext.size());
  if (!blob) return std::unexpected(blob.error());
  const auto text = encode_auth_file(*blob);

  auto earlier = read_file_bytes(path);
  if (!earlier && !earlier.error().is_not_found()) return std::unexpected(AuthFileError::io(earlier.error()));
  if (path.has_parent_path())
    if (auto error = storage::ensure_private_directory(path.parent_path()))
      return std::unexpected(AuthFileError::io(storage::IoError::from_code(error)));
  if (auto written = storage::write_file_atomic(path, text); !written)
    return std::unexpected(AuthFileError::io(written.error()));

  auto read_back = unprotect_auth_store(path, protection);
  if (read_back && *read_back == map) return {};
  if (earlier) {
    if (auto restored = storage::write_file_atomic(path, *earlier); !restored)
      return std::unexpected(AuthFileError::io(restored.error()));
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(AuthFileError::io(storage::IoError::from_errno(errno)));
  }
  return std::unexpected(AuthFileError::message("encrypted auth verification failed"));
}

std::expected<void, AuthFileError> clear_protected_auth(const fs::path& path, const AuthFileProtection& protection) {
  return clear_protected_auth_with(path, protection, ::unlink);
}

std::expected<void, AuthFileError> clear_protected_auth_with(const fs::path& path, const AuthFileProtection& protection,
                                                             int (*remove_file)(const char*)) {
  if (!is_plain_file(path)) return {};
  auto emptied = protect_auth_store(path, {}, protection);
  if (remove_file(path.c_str()) == 0) return {};
  const auto removed = storage::IoError::from_errno(errno);
  if (!emptied) return std::unexpected(emptied.error());
  return std::unexpected(AuthFileError::io(removed));
}

}  // namespace auth_plugin
