#include "store2-plugin/credential_backend.hpp"

#include <storage/private_files.hpp>

#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace store2_plugin {

namespace {

namespace fs = std::filesystem;

// Each record is <dir>/<hex of the target name>, holding {"user": ..., "secret": ...}.
class FileCredentialBackend final : public CredentialBackend {
 public:
  explicit FileCredentialBackend(fs::path dir) : dir_(std::move(dir)) {}

  std::string_view kind() const override { return kPrivateFileStore; }

  std::expected<std::string, CredentialError> read(const std::string& target) override {
    std::lock_guard lock(mutex_);
    auto record = load(target);
    if (!record) return std::unexpected(record.error());
    return (*record)["secret"].get<std::string>();
  }

  std::expected<void, CredentialError> write(const std::string& target, const std::string& account,
                                             const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (auto ready = ensure_dir(); !ready) return ready;
    std::string user = account;
    if (auto existing = load(target)) user = (*existing)["user"].get<std::string>();
    const nlohmann::json record{{"user", user}, {"secret", text}};
    auto written = storage::write_file_atomic(path_of(target), record.dump());
    if (!written) return std::unexpected(CredentialError::platform_failure(written.error().message));
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& target) override {
    std::lock_guard lock(mutex_);
    std::error_code error;
    if (!fs::remove(path_of(target), error)) {
      if (error) return std::unexpected(CredentialError::platform_failure(error.message()));
      return std::unexpected(CredentialError::not_found());
    }
    return {};
  }

 private:
  fs::path path_of(const std::string& target) const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char c : target) {
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
    return dir_ / name;
  }

  std::expected<void, CredentialError> ensure_dir() const {
    if (storage::ensure_private_directory(dir_))
      return std::unexpected(CredentialError::no_storage_access("cannot create " + dir_.string()));
    return {};
  }

  std::expected<nlohmann::json, CredentialError> load(const std::string& target) const {
    auto text = storage::read_text_file(path_of(target));
    if (!text) return std::unexpected(CredentialError::platform_failure(text.error().message));
    if (!text->has_value()) return std::unexpected(CredentialError::not_found());
    auto record = nlohmann::json::parse(**text, nullptr, false);
    if (!record.is_object() || !record["user"].is_string() || !record["secret"].is_string())
      return std::unexpected(CredentialError::bad_encoding());
    return record;
  }

  fs::path dir_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialBackend> make_file_credential_backend(fs::path dir) {
  return std::make_shared<FileCredentialBackend>(std::move(dir));
}

}  // namespace store2_plugin
