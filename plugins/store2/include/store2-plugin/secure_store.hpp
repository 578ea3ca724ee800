#pragma once
// Small secrets addressed by (scope, key), kept in the credential store as one record each under
// the service of the application's bundle identifier. Secrets found under names of earlier builds
// are moved to the current name when read or written, and removed on delete. Accounts of the
// end-to-end-encryption identity ("e2ee:...") and of voiceprints ("voiceprint_candidates:...",
// "voiceprint_exemplars:...") and of the team device token ("brevanto:...") belong to native callers: the front end can neither read, write nor
// delete them.
#include "store2-plugin/credential_backend.hpp"

#include <async/core.hpp>
#include <host/app_handle.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store2_plugin {

enum class Origin { front_end, native };

inline constexpr std::size_t SECRET_MAX_UTF16_BYTES = 2560;
inline constexpr std::size_t ACCOUNT_MAX_BYTES = 513;
inline constexpr std::size_t TARGET_MAX_BYTES = 32767;

struct CredentialLocation {
  std::string service;
  std::string account;
  std::string target() const { return account + "." + service; }
};

std::string secure_store_service(const std::string& identifier);
// "<scope>:<key>", with "v2:" before it on the development build.
std::string secure_store_account(const std::string& identifier, const std::string& scope, const std::string& key);
// "secure-store account is reserved for native use" for a front-end request on a native account.
std::expected<void, std::string> secure_store_account_checked(Origin origin, const std::string& scope,
                                                              const std::string& key);
// Where earlier builds kept the secret, in the order they are searched.
std::vector<CredentialLocation> secure_store_legacy_locations(const std::string& identifier, const std::string& scope,
                                                              const std::string& key);

// The credential backend of the process, installed on first use. A failed installation gives its
// error once; every later use fails with "No default store has been set, ...".
class CredentialBackendSlot {
 public:
  using Installer = std::function<std::expected<std::shared_ptr<CredentialBackend>, CredentialError>()>;
  explicit CredentialBackendSlot(Installer installer) : installer_(std::move(installer)) {}
  std::expected<std::shared_ptr<CredentialBackend>, CredentialError> get();
  // Uses `backend` from now on, in place of whatever was installed or would be.
  void replace(std::shared_ptr<CredentialBackend> backend);

 private:
  std::mutex mutex_;
  Installer installer_;
  bool attempted_ = false;
  std::shared_ptr<CredentialBackend> backend_;
};

// The process's slot: the private-file store where the user chose it, else the Secret Service, or,
// where none answers, the same file store in <data home>/<identifier>/secrets (said once in the log).
CredentialBackendSlot& default_credential_backend(const std::string& identifier);
// <data home>/<identifier>/secrets: the folder of the private-file store.
std::expected<std::filesystem::path, std::string> private_secrets_dir(const std::string& identifier);
// Keeps the process's secrets in the private-file store from now on (the user's choice where the
// keyring stays locked); secrets already in the keyring stay there.
std::expected<void, std::string> use_private_file_store(const std::string& identifier);
// The private-file store where the user chose it (a marker in its folder), else nothing: what the
// process's slot installs first, before it asks the Secret Service.
std::shared_ptr<CredentialBackend> chosen_private_file_backend(const std::string& identifier);
// Puts `backend` into the process's slot before first use (tests, or a shell with its own store);
// false when the slot was used already.
bool set_default_credential_backend(std::shared_ptr<CredentialBackend> backend);

// The synchronous logic over one backend slot; errors are the texts that reach callers.
class SecureStore {
 public:
  SecureStore(std::string identifier, CredentialBackendSlot& slot) : identifier_(std::move(identifier)), slot_(slot) {}

  std::expected<std::optional<std::string>, std::string> read(Origin origin, const std::string& scope,
                                                              const std::string& key);
  // Gives the kind of store the secret went to (`CredentialBackend::kind`).
  std::expected<std::string, std::string> write(Origin origin, const std::string& scope, const std::string& key,
                                                const std::string& value);
  std::expected<void, std::string> remove(Origin origin, const std::string& scope, const std::string& key);

 private:
  std::expected<std::shared_ptr<CredentialBackend>, std::string> entry(const std::string& scope,
                                                                       const std::string& key);
  std::expected<std::shared_ptr<CredentialBackend>, std::string> legacy_entries(
      const std::vector<CredentialLocation>& locations);

  std::string identifier_;
  CredentialBackendSlot& slot_;
};

// The operations as the commands and native callers use them: the checks, then the credential
// calls on the runtime's blocking pool.
async::Task<std::expected<std::optional<std::string>, std::string>> secure_store_read(host::AppHandle app,
                                                                                      Origin origin,
                                                                                      std::string scope,
                                                                                      std::string key);
// Gives the kind of store the secret went to.
async::Task<std::expected<std::string, std::string>> secure_store_access(host::AppHandle app, Origin origin,
                                                                         std::string scope, std::string key,
                                                                         std::string value);
async::Task<std::expected<void, std::string>> secure_store_remove(host::AppHandle app, Origin origin,
                                                                  std::string scope, std::string key);

}  // namespace store2_plugin
