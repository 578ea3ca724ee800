#include "settings-plugin/global_base.hpp"

#include <storage/private_files.hpp>

#include <glib.h>
#include <platform/dirs.hpp>

namespace settings_plugin {

namespace fs = std::filesystem;

bool path_has_content(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (!error) return entries != fs::directory_iterator();
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

std::optional<fs::path> resolve_global_base(const std::string& identifier) {
  auto data_home = platform::roaming_app_data_dir();
  if (!data_home) return std::nullopt;
  if (identifier == "ai.theosme.brevanto.staging" || identifier == "ai.theosme.brevanto.nightly")
    return *data_home / identifier;
  if (path_has_content(*data_home / "brevanto-legacy") && !path_has_content(*data_home / "brevanto"))
    return *data_home / "brevanto-legacy";
  return *data_home / "brevanto";
}

std::expected<fs::path, SettingsError> global_base(const std::string& identifier) {
  auto base = resolve_global_base(identifier);
  if (!base) return std::unexpected(SettingsError::data_dir_unavailable());
  if (auto error = storage::ensure_private_directory(*base))
    return std::unexpected(SettingsError::io(storage::IoError::from_code(error)));
  return *base;
}

std::expected<std::string, SettingsError> path_text(const fs::path& path) {
  const auto& text = path.native();
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
    return std::unexpected(SettingsError::invalid_utf8_path());
  return text;
}

}  // namespace settings_plugin
