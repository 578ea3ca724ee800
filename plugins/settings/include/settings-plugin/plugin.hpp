#pragma once
// The "settings" plugin: commands settings_path, load, save, global_base and vault_base. Its set-up
// resolves and creates the global base directory and registers the StartupSnapshot; a failure there
// stops the application.
#include "settings-plugin/error.hpp"
#include "settings-plugin/startup_snapshot.hpp"

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace settings_plugin {

host::Plugin init_settings_plugin();

// The same operations for back-end callers, through the application handle.
std::expected<std::string, SettingsError> settings_path(const host::AppHandle& app);
std::expected<std::filesystem::path, SettingsError> app_global_base(const host::AppHandle& app);
std::expected<std::string, SettingsError> vault_base(const host::AppHandle& app);
async::Task<std::expected<nlohmann::json, SettingsError>> load(host::AppHandle app);
async::Task<std::expected<void, SettingsError>> save(host::AppHandle app, nlohmann::json settings);

}  // namespace settings_plugin
