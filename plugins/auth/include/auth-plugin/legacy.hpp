#pragma once
// The plain-text sign-in data of earlier versions: auth.json in the local data directory (beside
// auth.dpapi) and in the data directory (the global base), and the "auth" scope of the typed value
// store's store.json, whose value is the text of the sign-in map. The scope is read and removed only
// through store2 under STORE_WRITE_LOCK, so a concurrent save of the store is neither lost nor able
// to write the tokens back.
#include <auth-session/auth_store.hpp>
#include <host/app_handle.hpp>
#include <store2-plugin/store.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace auth_plugin {

inline constexpr std::string_view kLegacyStoreScope = "auth";
// Plain-text files are read up to this size.
inline constexpr std::size_t kLegacyFileLimit = 1 << 20;

// auth.json in the local data directory; "local data directory not available".
std::expected<std::filesystem::path, auth_session::AuthError> local_plaintext_auth_path(const std::string& identifier);
// auth.json in the data directory, which is created; the data directory's error otherwise.
std::expected<std::filesystem::path, auth_session::AuthError> legacy_plaintext_auth_path(const std::string& identifier);

// Empties, flushes and deletes a plain-text file that is a regular file; failures are logged
// (`failed_to_remove_plaintext_auth`).
void remove_plaintext_auth(const std::filesystem::path& path);

// Removes the "auth" scope from the store and saves it when it was there.
std::expected<void, std::string> remove_legacy_store_auth_entry(const store2_plugin::StoreHandle& store);

// Wipes all three places; never fails (each failure is logged, the other steps still run).
void remove_auth_from_legacy_store(const host::AppHandle& app);

// A plain-text map file (read up to 1 MiB): the I/O kind when it cannot be read as UTF-8 text, the
// JSON kind when it is not one object of strings.
std::expected<auth_session::AuthMap, auth_session::AuthError> read_plain_auth_map(const std::filesystem::path& path);

// Moves the data directory's auth.json over the local one, or else, when there is no local one,
// the store's "auth" scope (a string holding a sign-in map) into it, the scope then removed from the
// store. Failures are logged as "failed to migrate auth state". Gives the plain-text file to read:
// the legacy one when it is a regular file and the local one is not, else the local one.
std::filesystem::path migrate_legacy_auth_files(const std::filesystem::path& legacy_auth_path,
                                                const std::expected<store2_plugin::StoreHandle, std::string>& store,
                                                const std::filesystem::path& new_auth_path);

}  // namespace auth_plugin
