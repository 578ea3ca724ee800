#include "e2ee_secrets.hpp"

#include <map>
#include <mutex>

#include <async/clock.hpp>
#include <e2ee/keys.hpp>
#include <e2ee/secret.hpp>
#include <store2-plugin/secure_store.hpp>

namespace db_plugin {
namespace {

constexpr const char* kScope = "e2ee";

class AppSecrets final : public E2eeSecrets {
 public:
  explicit AppSecrets(host::AppHandle app) : app_(std::move(app)) {}

  async::Task<E2eeResult<std::optional<std::string>>> read(std::string key) override {
    co_return co_await store2_plugin::secure_store_read(app_, store2_plugin::Origin::native, kScope, std::move(key));
  }
  async::Task<E2eeResult<void>> write(std::string key, std::string value) override {
    auto written = co_await store2_plugin::secure_store_access(app_, store2_plugin::Origin::native, kScope, std::move(key),
                                                               std::move(value));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return E2eeResult<void>{};
  }

 private:
  host::AppHandle app_;
};

}  // namespace

std::shared_ptr<E2eeSecrets> app_e2ee_secrets(host::AppHandle app) { return std::make_shared<AppSecrets>(std::move(app)); }

async::Task<E2eeResult<std::optional<std::string>>> read_e2ee_secret_with_timeout(E2eeSecrets& secrets, std::string key) {
  auto read = co_await async::timeout(std::chrono::seconds(25), secrets.read(std::move(key)));
  if (!read) co_return std::unexpected(std::string("E2EE secret read timed out"));
  co_return std::move(*read);
}

const async::Mutex& device_identity_lock() {
  static const async::Mutex lock;
  return lock;
}

std::shared_ptr<const async::Mutex> recovery_entry_lock(const std::string& account_id) {
  // One lock per account seen by this process; accounts on a device are few, so none is dropped.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const async::Mutex>> locks;
  std::lock_guard guard(mutex);
  auto& lock = locks[account_id];
  if (!lock) lock = std::make_shared<const async::Mutex>();
  return lock;
}

async::Task<E2eeResult<std::optional<e2ee::RecoveryKey>>> load_e2ee_identity(E2eeSecrets& secrets,
                                                                            std::string_view account_user_id) {
  auto name = recovery_entry_name(account_user_id);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto stored = co_await read_e2ee_secret_with_timeout(secrets, std::move(*name));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::optional<e2ee::RecoveryKey>{};
  auto key = e2ee::e2ee_key_text_parse(**stored);
  e2ee::wipe_string(**stored);
  if (!key) co_return std::unexpected(key.error().to_string());
  co_return std::optional<e2ee::RecoveryKey>(std::move(*key));
}

async::Task<E2eeResult<std::optional<e2ee::DeviceSecret>>> load_device_secret(E2eeSecrets& secrets, std::string entry) {
  auto stored = co_await read_e2ee_secret_with_timeout(secrets, std::move(entry));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::optional<e2ee::DeviceSecret>{};
  auto secret = e2ee::e2ee_device_key_text_parse(**stored);
  e2ee::wipe_string(**stored);
  if (!secret) co_return std::unexpected(secret.error().to_string());
  co_return std::optional<e2ee::DeviceSecret>(std::move(*secret));
}

}  // namespace db_plugin
