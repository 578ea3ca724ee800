#pragma once
// A secure store in memory that fails, or changes its records, when a test asks it to.
#include <store2-plugin/credential_backend.hpp>
#include <store2-plugin/secure_store.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace auth_testing {

using namespace store2_plugin;

class FlakyBackend final : public CredentialBackend {
 public:
  std::string_view kind() const override { return kMemoryStore; }
  std::expected<std::string, CredentialError> read(const std::string& target) override {
    if (fail_reads) return std::unexpected(*fail_reads);
    auto text = records.read(target);
    if (after_read) {
      auto hook = after_read;  // the hook may replace itself
      hook();
    }
    return text;
  }
  std::expected<void, CredentialError> write(const std::string& target, const std::string& account,
                                             const std::string& text) override {
    if (fail_writes) return std::unexpected(*fail_writes);
    return records.write(target, account, text);
  }
  std::expected<void, CredentialError> remove(const std::string& target) override { return records.remove(target); }

  MemoryCredentialBackend records;
  std::optional<CredentialError> fail_reads;
  std::optional<CredentialError> fail_writes;
  std::function<void()> after_read;  // runs after each successful read
};

// A slot holding one FlakyBackend.
struct FlakyKeys {
  std::shared_ptr<FlakyBackend> backend = std::make_shared<FlakyBackend>();
  CredentialBackendSlot slot{[backend = backend]() -> std::expected<std::shared_ptr<CredentialBackend>, CredentialError> {
    return backend;
  }};
};

}  // namespace auth_testing
