#pragma once
// The work finished before the application is built: the root supervisor, the move of the earlier
// vault layout, the remote hosts table, the application database and the stored crash-reporting consent.
#include "supervisor/root_supervisor.hpp"

#include <async/core.hpp>
#include <db-core/db.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto {

struct StartupServices {
  db_core::Db db;
  std::optional<RootSupervisorHandle> root_supervisor;
  bool crash_reporting_consent = false;
};

using SettingRow = std::pair<std::string, std::string>;  // (id, value_json)

// The first row whose id is `key`, when its value is exactly a JSON boolean (white space around it
// allowed); none otherwise.
std::optional<bool> read_startup_consent(const std::vector<SettingRow>& rows, std::string_view key);

// "crash_reporting_consent", else "telemetry_consent", else false. A failing query (no app_settings
// table yet) counts as no rows.
async::Task<bool> load_crash_reporting_consent(db_core::Db db);

// Moves a vault that global.json still names into the global base directory (the settings plugin's
// migrate_custom_vault, with the global base for both of its folders) and gives the line that says so
// on standard error: the move, or the failure (start-up goes on; the next start tries again).
// Nothing when there is no global base, nothing to move, or the named folder is the global base.
std::optional<std::string> move_custom_vault(const std::string& identifier);

// The remote hosts table from the `hosts` member of <base>/settings.json over the built-in defaults
// (libs/remote-hosts; refused values are logged by key). No file or no member leaves the defaults.
void load_remote_hosts(const std::filesystem::path& base);

// A database that cannot be opened ends the process through the start-up failure report.
async::Task<StartupServices> start_services(std::string identifier);

}  // namespace brevanto
