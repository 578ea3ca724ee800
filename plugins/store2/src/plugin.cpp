#include "store2-plugin/plugin.hpp"

#include "store2-plugin/secure_store.hpp"
#include "store2-plugin/store.hpp"

#include <host/call.hpp>
#include <platform/dirs.hpp>

namespace store2_plugin {

namespace fs = std::filesystem;

namespace {

template <class T>
std::expected<std::optional<T>, Store2Error> typed_get(const host::AppHandle& app, std::string scope,
                                                       const std::string& key) {
  auto view = scoped_store(app, std::move(scope));
  if (!view) return std::unexpected(view.error());
  return view->get<T>(key);
}

template <class T>
std::expected<void, Store2Error> typed_set(const host::AppHandle& app, std::string scope, const std::string& key,
                                           const T& value) {
  auto view = scoped_store(app, std::move(scope));
  if (!view) return std::unexpected(view.error());
  return view->set(key, value);
}

using StringResult = host::Task<std::expected<std::optional<std::string>, Store2Error>>;
using BoolResult = host::Task<std::expected<std::optional<bool>, Store2Error>>;
using NumberResult = host::Task<std::expected<std::optional<double>, Store2Error>>;
using WriteResult = host::Task<std::expected<void, Store2Error>>;

}  // namespace

std::expected<void, Store2Error> relocate_store_file(const std::string& identifier) {
  auto data_home = platform::roaming_app_data_dir();
  if (!data_home) return std::unexpected(Store2Error::framework("unknown path"));
  const auto old_path = *data_home / identifier / "store.json";
  auto new_path = store_file_path(identifier);
  if (!new_path) return std::unexpected(new_path.error());
  std::error_code error;
  if (!fs::exists(fs::symlink_status(old_path, error)) || error) return {};
  if (fs::exists(fs::symlink_status(*new_path, error))) return {};
  fs::rename(old_path, *new_path, error);
  if (error) return std::unexpected(Store2Error::io(error.message()));
  return {};
}

void prepare_store2(const host::AppHandle& app) {
  // Set-up steps run one after the other on one thread.
  if (app.try_state<Store2State>()) return;
  app.manage(Store2State{});
  (void)relocate_store_file(app.config().identifier);
}

host::Plugin store2_plugin_init() {
  host::Plugin plugin;
  plugin.name = "store2";
  plugin.commands
      .add("save", {},
           [](const host::Call& call) -> WriteResult { co_return store2_save(call.app); },
           "Writes the whole store file from memory.")
      .add("get_str", {"scope", "key"},
           [](const host::Call& call, std::string scope, std::string key) -> StringResult {
             co_return typed_get<std::string>(call.app, std::move(scope), key);
           })
      .add("set_str", {"scope", "key", "value"},
           [](const host::Call& call, std::string scope, std::string key, std::string value) -> WriteResult {
             co_return typed_set(call.app, std::move(scope), key, value);
           })
      .add("get_bool", {"scope", "key"},
           [](const host::Call& call, std::string scope, std::string key) -> BoolResult {
             co_return typed_get<bool>(call.app, std::move(scope), key);
           })
      .add("set_bool", {"scope", "key", "value"},
           [](const host::Call& call, std::string scope, std::string key, bool value) -> WriteResult {
             co_return typed_set(call.app, std::move(scope), key, value);
           })
      .add("get_number", {"scope", "key"},
           [](const host::Call& call, std::string scope, std::string key) -> NumberResult {
             co_return typed_get<double>(call.app, std::move(scope), key);
           })
      .add("set_number", {"scope", "key", "value"},
           [](const host::Call& call, std::string scope, std::string key, double value) -> WriteResult {
             co_return typed_set(call.app, std::move(scope), key, value);
           })
      .add("repair_keychain_access", {},
           [](const host::Call&) -> host::Task<std::expected<void, std::string>> {
             co_return std::unexpected(std::string("Keychain repair is only available on macOS."));
           })
      .add("get_secret", {"scope", "key"},
           [](const host::Call& call, std::string scope,
              std::string key) -> host::Task<std::expected<std::optional<std::string>, std::string>> {
             host::AppHandle app = call.app;
             co_return co_await secure_store_read(std::move(app), Origin::front_end, std::move(scope), std::move(key));
           })
      .add("set_secret", {"scope", "key", "value"},
           [](const host::Call& call, std::string scope, std::string key,
              std::string value) -> host::Task<std::expected<std::string, std::string>> {
             host::AppHandle app = call.app;
             co_return co_await secure_store_access(std::move(app), Origin::front_end, std::move(scope),
                                                    std::move(key), std::move(value));
           },
           "Keeps the secret; gives where: \"secret_service\" (the Secret Service), \"private_file\" (a 0600 file "
           "in the app's data folder, where no Secret Service runs) or \"memory\" (tests).")
      .add("keep_secrets_in_private_file", {},
           [](const host::Call& call) -> host::Task<std::expected<void, std::string>> {
             co_return use_private_file_store(call.app.config().identifier);
           },
           "Keeps secrets in private files (0600, in a 0700 folder of the app's data folder) from now on, in "
           "place of a keyring that stays locked, and after a restart too; secrets already in the keyring stay there.")
      .add("delete_secret", {"scope", "key"},
           [](const host::Call& call, std::string scope,
              std::string key) -> host::Task<std::expected<void, std::string>> {
             host::AppHandle app = call.app;
             co_return co_await secure_store_remove(std::move(app), Origin::front_end, std::move(scope),
                                                    std::move(key));
           });
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    prepare_store2(app);
    return {};
  };
  return plugin;
}

}  // namespace store2_plugin
