#include "db-plugin/legacy_files.hpp"

#include <string_view>
#include <system_error>

#include <settings-plugin/global_base.hpp>
#include <settings-plugin/vault.hpp>

namespace db_plugin {
namespace {

namespace fs = std::filesystem;

// `vault_path` of global.json; a leading "~" (alone or before a separator) stands for the base.
std::optional<fs::path> custom_vault_path(const fs::path& base) {
  const auto setting = settings_plugin::read_vault_path_text(base);
  if (!setting) return std::nullopt;
  const std::string_view text = *setting;
  if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
    const auto rest = text.substr(text.size() == 1 ? 1 : 2);
    return rest.empty() ? base : base / fs::path(rest);
  }
  return fs::path(text);
}

bool same_directory(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace

std::expected<std::vector<fs::path>, storage::IoError> legacy_import_roots(const std::optional<fs::path>& settings_base) {
  if (!settings_base) return std::unexpected(storage::IoError{"settings base unavailable", {}});
  const fs::path& base = *settings_base;
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return std::unexpected(storage::IoError::from_code(error));
  std::vector<fs::path> roots;
  if (auto vault = custom_vault_path(base); vault && !same_directory(*vault, base)) roots.push_back(std::move(*vault));
  roots.push_back(base);
  return roots;
}

std::expected<std::vector<fs::path>, storage::IoError> legacy_import_roots(const host::AppHandle& app) {
  return legacy_import_roots(settings_plugin::resolve_global_base(app.config().identifier));
}

}  // namespace db_plugin
