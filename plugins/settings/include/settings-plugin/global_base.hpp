#pragma once
// The per-user global base directory that holds settings.json, global.json, store.json and the
// vault: <data home>/<name>, where <name> is the staging or nightly identifier for those builds,
// "brevanto-legacy" while only that folder holds something, and "brevanto" otherwise.
#include "settings-plugin/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace settings_plugin {

// Nothing when the data home is unknown. Creates nothing.
std::optional<std::filesystem::path> resolve_global_base(const std::string& identifier);

// A directory with at least one entry, or something that is not a listable directory but exists.
bool path_has_content(const std::filesystem::path& path);

// resolve_global_base, created with its missing parents.
std::expected<std::filesystem::path, SettingsError> global_base(const std::string& identifier);

// The path as UTF-8 text; "path contains invalid UTF-8" otherwise.
std::expected<std::string, SettingsError> path_text(const std::filesystem::path& path);

}  // namespace settings_plugin
