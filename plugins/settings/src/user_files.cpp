#include "settings-plugin/user_files.hpp"

#include "settings-plugin/startup_snapshot.hpp"

#include <fs-sync-core/layout.hpp>
#include <host/picked_files.hpp>
#include <storage/path_inside.hpp>

namespace settings_plugin {

namespace fs = std::filesystem;

std::optional<fs::path> readable_user_file(const host::AppHandle& app, std::string_view window, std::string_view path) {
  auto snapshot = app.try_state<StartupSnapshot>();
  if (!snapshot) return std::nullopt;
  if (auto in_vault = fs_sync_core::resolve_vault_path(snapshot->base, path, fs_sync_core::VaultPathKind::file))
    return *in_vault;
  const fs::path given(path);
  if (!given.is_absolute() || !host::was_picked(app, window, host::PickedFiles::Kind::opened, given)) return std::nullopt;
  fs::path real = host::real_form(given);
  if (storage::path_inside(host::real_form(snapshot->base), real)) return std::nullopt;
  return real;
}

}  // namespace settings_plugin
