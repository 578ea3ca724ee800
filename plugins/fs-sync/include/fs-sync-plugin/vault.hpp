#pragma once
// Where the commands find the vault: the vault base the settings fixed at start-up, the sessions
// directory below it and a session's directory. Failures are the texts the front end receives.
#include <fs-sync-core/vault_dir.hpp>
#include <host/app_handle.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs_sync_plugin {

// The settings' vault base; "path contains invalid UTF-8" when it is not UTF-8. Nothing on disk.
std::expected<std::filesystem::path, std::string> vault_base_dir(const host::AppHandle& app);

// The vault base's "sessions" directory; a vault-base failure as "Path error: <its text>".
std::expected<std::filesystem::path, std::string> resolve_sessions_dir(const host::AppHandle& app);

// The session's directory wherever it lies below the sessions directory, else sessions/<id> (it
// need not exist); the vault base's text, "Path error: session_id_invalid", or a listing's I/O text.
std::expected<std::filesystem::path, std::string> resolve_session_dir(const host::AppHandle& app,
                                                                      std::string_view session_id);

// The session's directory opened beneath the sessions directory (fs_sync_core::open_session_dir): a
// session folder or user folder that is a link leading out of the vault fails with "Path error:
// path_outside_base", an absent one with the platform's not-found error (is_absent) unless
// `missing` is create. A vault-base failure is an Io error with the vault base's text.
fs_sync_core::VaultResult<fs_sync_core::VaultDir> open_session_dir(const host::AppHandle& app, std::string_view session_id,
                                                                   fs_sync_core::Missing missing = fs_sync_core::Missing::fail);

// Whether a vault error says only that the directory is not there.
bool is_absent(const fs_sync_core::VaultError& error);

// Whether a canonical path lies inside the canonical sessions directory or is a file the asset scope
// holds (a file of the vault the page was given): the files whose attributes a page may learn.
bool is_vault_or_granted_file(const host::AppHandle& app, const std::filesystem::path& canonical);

// Adds one file of the vault to the application's asset scope (host::AssetScope) for the run, so
// the web view may load it by asset URL. A file outside the vault base, links resolved, fails with
// "Path error: path_outside_base"; a missing one with the system's text.
std::expected<void, std::string> allow_vault_asset(const host::AppHandle& app, const std::filesystem::path& file);

// A path as text for the front end: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace fs_sync_plugin
