#pragma once
// Where the commands find the vault: the vault base the settings fixed at start-up, the sessions
// directory below it and a session's directory. Failures are the texts the front end receives.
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

// Adds one file of the vault to the application's asset scope (host::AssetScope) for the run, so
// the web view may load it by asset URL. A file outside the vault base, links resolved, fails with
// "Path error: path_outside_base"; a missing one with the system's text.
std::expected<void, std::string> allow_vault_asset(const host::AppHandle& app, const std::filesystem::path& file);

// A path as text for the front end: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace fs_sync_plugin
