#include "settings-plugin/plugin.hpp"

#include "settings-plugin/document.hpp"
#include "settings-plugin/global_base.hpp"
#include "settings-plugin/provider_addresses.hpp"

#include <host/call.hpp>

namespace settings_plugin {

namespace fs = std::filesystem;

std::expected<std::string, SettingsError> settings_path(const host::AppHandle& app) {
  return path_text(settings_file_path(app.state<StartupSnapshot>().base));
}

std::expected<fs::path, SettingsError> app_global_base(const host::AppHandle& app) {
  return global_base(app.config().identifier);
}

std::expected<std::string, SettingsError> vault_base(const host::AppHandle& app) {
  return path_text(app.state<StartupSnapshot>().base);
}

async::Task<std::expected<nlohmann::json, SettingsError>> load(host::AppHandle app) {
  StartupSnapshot snapshot = app.state<StartupSnapshot>();
  co_return co_await load_settings(std::move(snapshot));
}

async::Task<std::expected<void, SettingsError>> save(host::AppHandle app, nlohmann::json settings) {
  StartupSnapshot snapshot = app.state<StartupSnapshot>();
  co_return co_await save_settings(std::move(snapshot), std::move(settings));
}

host::Plugin init_settings_plugin() {
  host::Plugin plugin;
  plugin.name = "settings";
  plugin.commands
      .add("settings_path", {},
           [](const host::Call& call) { return settings_path(call.app); },
           "The path of settings.json in the base directory fixed at start-up.")
      .add("load", {},
           [](const host::Call& call) -> host::Task<std::expected<nlohmann::json, SettingsError>> {
             host::AppHandle app = call.app;
             co_return co_await load(std::move(app));
           },
           "The settings document ({} when there is none).")
      .add("save", {"settings"},
           [](const host::Call& call, nlohmann::json settings) -> host::Task<std::expected<void, SettingsError>> {
             StartupSnapshot snapshot = call.app.state<StartupSnapshot>();
             co_return co_await save_settings(std::move(snapshot), std::move(settings), members_kept_from_pages());
           },
           "Replaces the top-level members named in `settings` (an object: anything else is refused) and writes the "
           "document; the members only the user or the back end sets (`hooks`, `hosts`, the export folder, the relay's "
           "address, sync's source and the providers' addresses) stay as stored.")
      .add("global_base", {},
           [](const host::Call& call) -> host::Task<std::expected<std::string, SettingsError>> {
             auto base = app_global_base(call.app);
             if (!base) co_return std::unexpected(base.error());
             co_return path_text(*base);
           },
           "The global base directory, resolved anew and created when missing.")
      .add("vault_base", {},
           [](const host::Call& call) -> host::Task<std::expected<std::string, SettingsError>> {
             co_return vault_base(call.app);
           },
           "The base directory fixed at start-up.");
  add_provider_address_command(plugin.commands);
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    auto base = global_base(app.config().identifier);
    if (!base) return std::unexpected(host::Error(base.error().to_string()));
    app.manage(StartupSnapshot{*base});
    return {};
  };
  return plugin;
}

}  // namespace settings_plugin
