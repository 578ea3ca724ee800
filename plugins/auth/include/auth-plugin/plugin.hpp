#pragma once
// The "auth" plugin: the sign-in store the front end's sign-in client keeps its session in, through
// get_item, set_item, remove_item, clear, decode_claims and get_account_info, and the browser flows'
// service_bases. Its set-up loads the protected file (or moves the plain-text data of earlier
// versions into it) and manages the auth_session::AuthStore; every change is written through to the
// file under AUTH_WRITE_LOCK. The set-up also places the cloud clients' api_client::AccessTokenSource
// over the store (signed_in_token_source); other back-end code may call
// auth_session::session_access_token.
#include "auth-plugin/account_info.hpp"
#include "auth-plugin/auth_file.hpp"
#include "auth-plugin/service_bases.hpp"

#include <api-client/client.hpp>
#include <auth-session/auth_store.hpp>
#include <host/app_handle.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace auth_plugin {

using auth_session::AuthError;

struct AuthPluginOptions {
  // Where the file's key is kept; none: the process's secure store.
  store2_plugin::CredentialBackendSlot* key_slot = nullptr;
};

host::Plugin auth_plugin_init(AuthPluginOptions options = {});

// Declares the commands' permission pairs and grants them to the main window.
void grant_main_window(host::PermissionTables& tables);

// Held by every change from before its change in memory to the end of its file write.
std::mutex& AUTH_WRITE_LOCK();

// The plugin's operations (the store in the managed state).
std::optional<std::string> get_auth_item(const host::AppHandle& app, const std::string& key);
std::expected<void, AuthError> set_auth_item(const host::AppHandle& app, const std::string& key, std::string value);
std::expected<void, AuthError> remove_auth_item(const host::AppHandle& app, const std::string& key);
// Also the onboarding start-over's, which ignores the result.
std::expected<void, AuthError> clear_auth(const host::AppHandle& app);
std::expected<void, AuthError> save_auth_entries(const host::AppHandle& app, const AuthMap& entries);
std::expected<void, AuthError> erase_auth_file(const host::AppHandle& app);

// The start-up load: the protected file when it is a regular file (empty when it does not load),
// else the plain-text map of earlier versions moved into it. Fails only when a directory cannot be
// resolved.
std::expected<AuthMap, AuthError> migrate_auth_to_protected_file(const host::AppHandle& app,
                                                                 const AuthFileProtection& protection);
std::expected<std::filesystem::path, AuthError> resolve_plaintext_auth_path(const host::AppHandle& app);

// The signed-in session's access token for the cloud clients: none when nobody is signed in or the
// stored token is empty; the session reader's message (never the stored text) when it does not read.
api_client::AccessTokenSource signed_in_token_source(std::shared_ptr<const auth_session::AuthStore> store);

// The signed-in account, none when nobody (or a session without a user) is signed in.
std::expected<std::optional<AccountInfo>, AuthError> load_account_info(const host::AppHandle& app);

}  // namespace auth_plugin
