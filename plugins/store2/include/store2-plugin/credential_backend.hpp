#pragma once
// Where secrets are kept: one record per target name ("<account>.<service>"), found by that name
// alone. The secure store reaches it only through these three operations.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace store2_plugin {

struct CredentialError {
  enum class Kind {
    not_found,
    no_storage_access,
    platform_failure,
    bad_encoding,
    too_long,
    no_default_store,
    keyring_locked
  };
  Kind kind;
  std::string message;

  const std::string& to_string() const { return message; }
  bool is_not_found() const { return kind == Kind::not_found; }

  static CredentialError not_found() { return {Kind::not_found, "No matching entry found in secure storage"}; }
  static CredentialError no_storage_access(const std::string& reason) {
    return {Kind::no_storage_access, "Couldn't access platform storage: " + reason};
  }
  static CredentialError platform_failure(const std::string& reason) {
    return {Kind::platform_failure, "Platform failure: " + reason};
  }
  static CredentialError bad_encoding() { return {Kind::bad_encoding, "Password data is not valid UTF-8"}; }
  static CredentialError too_long(const std::string& name, std::size_t limit) {
    return {Kind::too_long,
            "Value of '" + name + "' is longer than the platform limit of " + std::to_string(limit) + " chars"};
  }
  // The keyring stayed locked (its unlock prompt was cancelled), or there is none (the collection it
  // names is gone, or the prompt to create one was cancelled): the words fit both.
  // `outcome` says what became of the key: "the key was not saved", "the stored key could not be read".
  static CredentialError keyring_locked(std::string_view outcome) {
    return {Kind::keyring_locked, "The keyring did not open: " + std::string(outcome) +
                                      ". Unlock the keyring or create one when your desktop asks, or choose to keep keys in a private file."};
  }
  static CredentialError no_default_store() {
    return {Kind::no_default_store, "No default store has been set, so cannot search or create entries"};
  }
};

// Where a backend keeps the records, as `set_secret` tells the front end.
inline constexpr std::string_view kSecretServiceStore = "secret_service";
inline constexpr std::string_view kPrivateFileStore = "private_file";
inline constexpr std::string_view kMemoryStore = "memory";

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // One of the store names above.
  virtual std::string_view kind() const = 0;
  // The secret's text; not_found when there is no record.
  virtual std::expected<std::string, CredentialError> read(const std::string& target) = 0;
  // Creates or replaces the record; an existing record keeps its user name.
  virtual std::expected<void, CredentialError> write(const std::string& target, const std::string& account,
                                                     const std::string& text) = 0;
  // not_found when there is no record.
  virtual std::expected<void, CredentialError> remove(const std::string& target) = 0;
};

// Records in memory, for tests and for running the logic without a credential store.
class MemoryCredentialBackend final : public CredentialBackend {
 public:
  struct Record {
    std::string user;
    std::string text;
  };
  std::string_view kind() const override { return kMemoryStore; }
  std::expected<std::string, CredentialError> read(const std::string& target) override;
  std::expected<void, CredentialError> write(const std::string& target, const std::string& account,
                                             const std::string& text) override;
  std::expected<void, CredentialError> remove(const std::string& target) override;
  std::map<std::string, Record> records() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

// The Secret Service (libsecret): items with the attributes target, service, account and user,
// labelled "Brevanto: <account>", in the default collection. Fails when no Secret Service answers. A
// keyring that stays locked (a cancelled prompt, a default collection that does not exist) gives
// keyring_locked, and so does a read that finds the key only among locked items.
std::expected<std::shared_ptr<CredentialBackend>, CredentialError> open_secret_service_backend();

// One 0600 file per record in `dir` (created 0700): the store used where no Secret Service runs, or
// where the user chose it.
std::shared_ptr<CredentialBackend> make_file_credential_backend(std::filesystem::path dir);

}  // namespace store2_plugin
