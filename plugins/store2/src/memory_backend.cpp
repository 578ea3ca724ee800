#include "store2-plugin/credential_backend.hpp"

namespace store2_plugin {

std::expected<std::string, CredentialError> MemoryCredentialBackend::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto found = records_.find(target);
  if (found == records_.end()) return std::unexpected(CredentialError::not_found());
  return found->second.text;
}

std::expected<void, CredentialError> MemoryCredentialBackend::write(const std::string& target,
                                                                    const std::string& account,
                                                                    const std::string& text) {
  std::lock_guard lock(mutex_);
  auto [record, inserted] = records_.try_emplace(target, Record{account, {}});
  record->second.text = text;
  return {};
}

std::expected<void, CredentialError> MemoryCredentialBackend::remove(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (records_.erase(target) == 0) return std::unexpected(CredentialError::not_found());
  return {};
}

std::map<std::string, MemoryCredentialBackend::Record> MemoryCredentialBackend::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace store2_plugin
