#include "store2-plugin/secure_store.hpp"

#include <base/log.hpp>
#include <platform/dirs.hpp>

namespace store2_plugin {

namespace {

struct ProcessSlot {
  std::mutex mutex;
  std::string identifier;
  std::shared_ptr<CredentialBackend> preset;
  bool used = false;
};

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
  auto secret_service = open_secret_service_backend();
  if (secret_service) return secret_service;
  auto data_home = platform::local_app_data_dir();
  if (!data_home) return std::unexpected(secret_service.error());
  const auto dir = *data_home / identifier / "secrets";
  base::log::warn("store2", "secret_service_unavailable",
                  {{"reason", secret_service.error().message}, {"fallback_dir", dir.string()}});
  return make_file_credential_backend(dir);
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

bool set_default_credential_backend(std::shared_ptr<CredentialBackend> backend) {
  auto& process = process_slot();
  std::lock_guard lock(process.mutex);
  if (process.used) return false;
  process.preset = std::move(backend);
  return true;
}

}  // namespace store2_plugin
