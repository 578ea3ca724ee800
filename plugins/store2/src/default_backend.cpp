#include "store2-plugin/secure_store.hpp"

#include <base/log.hpp>
#include <platform/dirs.hpp>
#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

namespace store2_plugin {

namespace {

struct ProcessSlot {
  std::mutex mutex;
  std::string identifier;
  std::shared_ptr<CredentialBackend> preset;
  bool used = false;
};

// Marks the private-file store as the user's choice; hex record names never start with a dot.
constexpr const char* kChoiceMarker = ".chosen";

ProcessSlot& process_slot() {
  static ProcessSlot slot;
  return slot;
}

std::expected<std::shared_ptr<CredentialBackend>, CredentialError> install_platform_backend() {
  auto& process = process_slot();
  std::shared_ptr<CredentialBackend> preset;
  std::string identifier;
  {
    std::lock_guard lock(process.mutex);
    preset = process.preset;
    identifier = process.identifier;
  }
  if (preset) return preset;
  if (auto chosen = chosen_private_file_backend(identifier)) return chosen;
  auto secret_service = open_secret_service_backend();
  if (secret_service) return secret_service;
  const auto dir = private_secrets_dir(identifier);
  if (!dir) return std::unexpected(secret_service.error());
  base::log::warn("store2", "secret_service_unavailable",
                  {{"reason", secret_service.error().message}, {"fallback_dir", dir->string()}});
  return make_file_credential_backend(*dir);
}

}  // namespace

CredentialBackendSlot& default_credential_backend(const std::string& identifier) {
  static CredentialBackendSlot slot(install_platform_backend);
  auto& process = process_slot();
  std::lock_guard lock(process.mutex);
  if (!process.used) {
    process.used = true;
    process.identifier = identifier;
  }
  return slot;
}

std::expected<std::filesystem::path, std::string> private_secrets_dir(const std::string& identifier) {
  auto data_home = platform::local_app_data_dir();
  if (!data_home) return std::unexpected(std::string("Brevanto could not find its data folder."));
  return *data_home / identifier / "secrets";
}

std::shared_ptr<CredentialBackend> chosen_private_file_backend(const std::string& identifier) {
  const auto dir = private_secrets_dir(identifier);
  std::error_code error;
  if (!dir || !std::filesystem::is_regular_file(*dir / kChoiceMarker, error)) return nullptr;
  return make_file_credential_backend(*dir);
}

std::expected<void, std::string> use_private_file_store(const std::string& identifier) {
  auto dir = private_secrets_dir(identifier);
  if (!dir) return std::unexpected(dir.error());
  if (storage::ensure_private_directory(*dir) ||
      !storage::write_file_atomic(*dir / kChoiceMarker, "The secrets are kept here, not in the keyring.\n"))
    return std::unexpected("Brevanto could not create its private key folder " + dir->string() + ".");
  default_credential_backend(identifier).replace(make_file_credential_backend(*dir));
  base::log::info("store2", "private_file_store_chosen", {{"dir", dir->string()}});
  return {};
}

bool set_default_credential_backend(std::shared_ptr<CredentialBackend> backend) {
  auto& process = process_slot();
  std::lock_guard lock(process.mutex);
  if (process.used) return false;
  process.preset = std::move(backend);
  return true;
}

}  // namespace store2_plugin
