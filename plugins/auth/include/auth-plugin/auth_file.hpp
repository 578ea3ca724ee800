#pragma once
// The protected sign-in file auth.dpapi: "corvane-auth-dpapi-v1:" and the canonical padded Base64 of
// a sealed blob, nothing else. The blob is a 24-byte nonce and the XChaCha20-Poly1305 ciphertext of
// the sign-in map's compact JSON text; the associated data is the prefix and the application
// identifier. The 32-byte key lives in the secure store (scope "auth", key "auth-file-key") and is
// made by the first save. Blocking functions without state; they log nothing.
#include "auth-plugin/auth_file_error.hpp"

#include <auth-session/auth_map.hpp>
#include <store2-plugin/secure_store.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace auth_plugin {

using auth_session::AuthMap;

// Where the key is kept in the secure store. (The file's prefix is kAuthFilePrefix, src/auth_file_format.hpp.)
inline constexpr std::string_view kAuthKeyScope = "auth";
inline constexpr std::string_view kAuthKeyName = "auth-file-key";

// Seals and opens the file's blob with the key held in the secure store. A missing key, a key that
// is not 32 bytes, a failing secure store or a blob that does not open is the protection failure,
// "auth file protection failed: " and the cause.
class AuthFileProtection {
 public:
  AuthFileProtection(std::string identifier, store2_plugin::CredentialBackendSlot& slot)
      : identifier_(std::move(identifier)), slot_(&slot) {}

  // Makes and stores the key when there is none yet.
  std::expected<std::string, AuthFileError> seal(std::string_view plaintext) const;
  std::expected<std::string, AuthFileError> open(std::string_view blob) const;

 private:
  std::expected<std::string, AuthFileError> read_key(bool make) const;
  std::string identifier_;
  store2_plugin::CredentialBackendSlot* slot_;
};

// auth.dpapi in <data home>/<identifier>, beside the plain-text auth.json of earlier versions.
std::expected<std::filesystem::path, AuthFileError> protected_auth_path(const std::string& identifier);

// The map in the file. A missing file is the system's not-found error; no other format is read.
std::expected<AuthMap, AuthFileError> unprotect_auth_store(const std::filesystem::path& path,
                                                           const AuthFileProtection& protection);

// Writes the whole map (atomically, 0600 in a 0700 directory) and reads it back; when what it reads
// differs, the earlier bytes are restored (or the file deleted when there was none) and the save
// fails with "encrypted auth verification failed".
std::expected<void, AuthFileError> protect_auth_store(const std::filesystem::path& path, const AuthMap& map,
                                                      const AuthFileProtection& protection);

// Overwrites the file with a protected empty map, then deletes it. No file: nothing to do. A failed
// delete reports the overwrite's error when it failed, else the delete's.
std::expected<void, AuthFileError> clear_protected_auth(const std::filesystem::path& path,
                                                        const AuthFileProtection& protection);

}  // namespace auth_plugin
