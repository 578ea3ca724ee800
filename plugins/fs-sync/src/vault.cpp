#include "fs-sync-plugin/vault.hpp"

#include <base/utf8.hpp>
#include <fs-sync-core/layout.hpp>
#include <host/asset_scope.hpp>
#include <settings-plugin/plugin.hpp>

namespace fs_sync_plugin {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> vault_base_dir(const host::AppHandle& app) {
  auto base = settings_plugin::vault_base(app);
  if (!base) return std::unexpected(base.error().to_string());
  return fs::path(*base);
}

namespace {

// The base's "sessions" directory. When it is a link, it must still lead into the vault's folders,
// not to the application's own files beside them or out of the vault.
fs_sync_core::VaultResult<fs::path> sessions_dir_of(const fs::path& base) {
  auto sessions = fs_sync_core::vault_sessions_dir(base);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(sessions, ec))) return sessions;
  auto inside = fs_sync_core::resolve_vault_path(base, "sessions", fs_sync_core::VaultPathKind::directory);
  if (!inside) return std::unexpected(inside.error());
  return sessions;
}

}  // namespace

std::expected<fs::path, std::string> resolve_sessions_dir(const host::AppHandle& app) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(fs_sync_core::VaultError::path(base.error()).to_string());
  auto sessions = sessions_dir_of(*base);
  if (!sessions) return std::unexpected(sessions.error().to_string());
  return *sessions;
}

std::expected<fs::path, std::string> resolve_session_dir(const host::AppHandle& app, std::string_view session_id) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(base.error());
  auto sessions = sessions_dir_of(*base);
  if (!sessions) return std::unexpected(sessions.error().to_string());
  auto dir = fs_sync_core::resolve_session_dir(*sessions, session_id);
  if (!dir) return std::unexpected(dir.error().to_string());
  return *dir;
}

fs_sync_core::VaultResult<fs_sync_core::VaultDir> open_session_dir(const host::AppHandle& app, std::string_view session_id,
                                                                   fs_sync_core::Missing missing) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(fs_sync_core::VaultError::io_message(base.error()));
  auto sessions = sessions_dir_of(*base);
  if (!sessions) return std::unexpected(sessions.error());
  return fs_sync_core::open_session_dir(*sessions, session_id, missing);
}

bool is_absent(const fs_sync_core::VaultError& error) {
  return error.kind == fs_sync_core::VaultError::Kind::Io && error.code == std::errc::no_such_file_or_directory;
}

bool is_vault_or_granted_file(const host::AppHandle& app, const fs::path& canonical) {
  if (auto base = vault_base_dir(app)) {
    std::error_code ec;
    const auto sessions = fs::canonical(fs_sync_core::vault_sessions_dir(*base), ec);
    if (!ec && fs_sync_core::lies_inside(sessions, canonical)) return true;
  }
  auto scope = app.try_state<std::shared_ptr<host::AssetScope>>();
  return scope && *scope && (*scope)->allows(canonical);
}

std::expected<void, std::string> allow_vault_asset(const host::AppHandle& app, const fs::path& file) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(base.error());
  auto scope = app.try_state<std::shared_ptr<host::AssetScope>>();
  if (!scope || !*scope) return std::unexpected(std::string("the asset scope is not available"));
  auto allowed = (*scope)->allow_file(file, *base);
  if (allowed) return {};
  switch (allowed.error().kind) {
    case host::AssetScope::Refusal::Kind::outside_root:
      return std::unexpected(fs_sync_core::VaultError::path(fs_sync_core::path_code::path_outside_base).to_string());
    case host::AssetScope::Refusal::Kind::not_a_file:
      return std::unexpected(std::string("not a regular file"));
    case host::AssetScope::Refusal::Kind::io:
      break;
  }
  return std::unexpected(allowed.error().message);
}

std::string path_text(const fs::path& path) { return base::to_valid_utf8(path.native()); }

}  // namespace fs_sync_plugin
