#include "auth-plugin/plugin.hpp"

#include "auth-plugin/legacy.hpp"
#include "file_bytes.hpp"
#include "session_change.hpp"

#include <async/task.hpp>
#include <auth-session/claims.hpp>
#include <base/log.hpp>
#include <host/schema_types.hpp>
#include <host/types.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <store2-plugin/plugin.hpp>

HOST_DESCRIBE_WITH(auth_session::Claims, describe_record)
HOST_DESCRIBE_WITH(auth_plugin::AccountInfo, describe_record)
HOST_DESCRIBE_WITH(auth_plugin::ServiceBases, describe_record)

namespace auth_plugin {

namespace fs = std::filesystem;
using auth_session::AuthStore;

namespace {

constexpr std::string_view kTarget = "auth";

AuthError message_error(const AuthFileError& error) { return {AuthError::Kind::message, error.text}; }

const AuthFileProtection& protection(const host::AppHandle& app) { return app.state<AuthFileProtection>(); }

std::expected<fs::path, AuthError> auth_path(const host::AppHandle& app) {
  auto path = protected_auth_path(app.config().identifier);
  if (!path) return std::unexpected(AuthError::io(path.error().text));
  return std::move(*path);
}

// Runs a change on the blocking pool; a failure of the pool's task itself becomes its text.
template <class F>
host::Task<std::expected<void, std::string>> on_blocking_pool(F job) {
  try {
    auto result = co_await async::run_blocking(std::move(job));
    if (!result) co_return std::unexpected(result.error().text);
    co_return std::expected<void, std::string>{};
  } catch (const std::exception& error) {
    co_return std::unexpected(std::string(error.what()));
  }
}

void add_commands(host::CommandTable& table) {
  table.add("decode_claims", {"token"}, [](const host::Call&, std::string token) -> std::expected<auth_session::Claims, std::string> {
    auto claims = auth_session::decode_claims(token);
    if (!claims) return std::unexpected(std::string("invalid token"));
    return std::move(*claims);
  });
  table.add("get_item", {"key"}, [](const host::Call& call, std::string key) { return get_auth_item(call.app, key); });
  table.add("set_item", {"key", "value"},
            [](const host::Call& call, std::string key, std::string value) -> host::Task<std::expected<void, std::string>> {
              // A session of another account is kept only after the user's own sign-in or confirmation.
              auto checking = check_session_change(call.app, host::app_ask_user(call.app), key, value);
              auto checked = co_await std::move(checking);
              if (!checked) co_return std::unexpected(checked.error());
              // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
              auto job = [app = call.app, key = std::move(key), value = std::move(value)]() mutable {
                return set_auth_item(app, key, std::move(value));
              };
              co_return co_await on_blocking_pool(std::move(job));
            });
  table.add("remove_item", {"key"}, [](const host::Call& call, std::string key) -> host::Task<std::expected<void, std::string>> {
    auto job = [app = call.app, key = std::move(key)] { return remove_auth_item(app, key); };
    co_return co_await on_blocking_pool(std::move(job));
  });
  table.add("clear", {}, [](const host::Call& call) -> host::Task<std::expected<void, std::string>> {
    auto job = [app = call.app] { return clear_auth(app); };
    co_return co_await on_blocking_pool(std::move(job));
  });
  table.add("get_account_info", {}, [](const host::Call& call) { return load_account_info(call.app); });
  table.add("service_bases", {}, [](const host::Call&) { return service_bases(); });
}

}  // namespace

std::mutex& AUTH_WRITE_LOCK() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> get_auth_item(const host::AppHandle& app, const std::string& key) {
  return app.state<AuthStore>().get(key);
}

std::expected<void, AuthError> set_auth_item(const host::AppHandle& app, const std::string& key, std::string value) {
  std::lock_guard writing(AUTH_WRITE_LOCK());
  auto& store = app.state<AuthStore>();
  store.set(key, std::move(value));
  return save_auth_entries(app, store.entries());
}

std::expected<void, AuthError> remove_auth_item(const host::AppHandle& app, const std::string& key) {
  std::lock_guard writing(AUTH_WRITE_LOCK());
  auto& store = app.state<AuthStore>();
  auto entries = store.entries();
  entries.erase(key);
  auto saved = save_auth_entries(app, entries);
  store.replace_entries(std::move(entries));
  return saved;
}

std::expected<void, AuthError> clear_auth(const host::AppHandle& app) {
  std::lock_guard writing(AUTH_WRITE_LOCK());
  auto erased = erase_auth_file(app);
  app.state<AuthStore>().replace_entries({});
  return erased;
}

std::expected<void, AuthError> save_auth_entries(const host::AppHandle& app, const AuthMap& entries) {
  auto path = auth_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto saved = protect_auth_store(*path, entries, protection(app)); !saved)
    return std::unexpected(message_error(saved.error()));
  remove_auth_from_legacy_store(app);
  return {};
}

std::expected<void, AuthError> erase_auth_file(const host::AppHandle& app) {
  auto path = auth_path(app);
  if (!path) return std::unexpected(path.error());
  remove_auth_from_legacy_store(app);
  if (auto cleared = clear_protected_auth(*path, protection(app)); !cleared)
    return std::unexpected(message_error(cleared.error()));
  return {};
}

std::expected<fs::path, AuthError> resolve_plaintext_auth_path(const host::AppHandle& app) {
  const auto& identifier = app.config().identifier;
  auto new_auth_path = local_plaintext_auth_path(identifier);
  if (!new_auth_path) return std::unexpected(new_auth_path.error());
  auto legacy_auth_path = legacy_plaintext_auth_path(identifier);
  if (!legacy_auth_path) return std::unexpected(legacy_auth_path.error());
  auto store = store2_plugin::store2_store(app);
  std::expected<store2_plugin::StoreHandle, std::string> handle =
      store ? std::expected<store2_plugin::StoreHandle, std::string>(std::move(*store))
            : std::unexpected(store.error().to_string());
  return migrate_legacy_auth_files(*legacy_auth_path, handle, *new_auth_path);
}

std::expected<AuthMap, AuthError> migrate_auth_to_protected_file(const host::AppHandle& app,
                                                                 const AuthFileProtection& protection) {
  auto plaintext = resolve_plaintext_auth_path(app);
  if (!plaintext) return std::unexpected(plaintext.error());
  auto path = auth_path(app);
  if (!path) return std::unexpected(path.error());
  if (is_plain_file(*path)) {
    auto loaded = unprotect_auth_store(*path, protection);
    if (!loaded) base::log::warn(kTarget, "ignoring_unreadable_protected_auth", {{"error", loaded.error().text}});
    remove_auth_from_legacy_store(app);
    return loaded ? std::move(*loaded) : AuthMap{};
  }
  if (!is_plain_file(*plaintext)) return AuthMap{};
  auto map = read_plain_auth_map(*plaintext);
  if (!map) {
    base::log::warn(kTarget, "ignoring_unreadable_plaintext_auth", {{"error", map.error().text}});
    remove_auth_from_legacy_store(app);
    return AuthMap{};
  }
  if (auto saved = protect_auth_store(*path, *map, protection); !saved) {
    base::log::warn(kTarget, "failed_to_migrate_auth_to_protected_file", {{"error", saved.error().text}});
    return std::move(*map);
  }
  remove_auth_from_legacy_store(app);
  return std::move(*map);
}

api_client::AccessTokenSource signed_in_token_source(std::shared_ptr<const AuthStore> store) {
  return [store = std::move(store)]() -> std::expected<std::optional<std::string>, std::string> {
    auto token = auth_session::session_access_token(*store);
    if (!token) return std::unexpected(token.error().text);
    if (*token && (*token)->empty()) return std::optional<std::string>{};
    return std::move(*token);
  };
}

ServiceBases service_bases() {
  const auto hosts = remote_hosts::remote_hosts();
  return {.sign_in_base = hosts->sign_in_base, .cloud_api_base = hosts->cloud_api_base};
}

std::optional<AccountInfo> account_info(const auth_session::Session& session) {
  if (!session.user) return std::nullopt;
  const auto& user = *session.user;
  AccountInfo info{.user_id = user.id, .email = user.email};
  if (user.user_metadata) {
    info.full_name = user.user_metadata->full_name;
    info.avatar_url = user.user_metadata->avatar_url;
  }
  return info;
}

std::expected<std::optional<AccountInfo>, AuthError> load_account_info(const host::AppHandle& app) {
  auto session = auth_session::current_session(app.state<AuthStore>().entries());
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::optional<AccountInfo>{};
  return account_info(**session);
}

void grant_main_window(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  host::grant_commands(tables, "auth", table.names(), "main");
}

host::Plugin auth_plugin_init(AuthPluginOptions options) {
  host::Plugin plugin;
  plugin.name = "auth";
  add_commands(plugin.commands);
  plugin.setup = [options](host::AppHandle app) -> std::expected<void, host::Error> {
    // The move of earlier versions' data reads the typed value store, registered after this plugin.
    store2_plugin::prepare_store2(app);
    const auto& identifier = app.config().identifier;
    AuthFileProtection protection(identifier,
                                  options.key_slot ? *options.key_slot : store2_plugin::default_credential_backend(identifier));
    auto map = migrate_auth_to_protected_file(app, protection);
    if (!map) return std::unexpected(host::Error(map.error().text));
    app.manage(std::move(protection));
    auto store = std::make_shared<AuthStore>(std::move(*map));
    app.manage_shared(store);
    // The calendar and task plugins read the signed-in token through this seam, afresh per command.
    app.manage(signed_in_token_source(std::move(store)));
    return {};
  };
  return plugin;
}

}  // namespace auth_plugin
