#pragma once
// The work finished before the application is built: the root supervisor, the move of the earlier
// vault layout, the remote hosts table, the application database and the stored crash-reporting consent.
#include "supervisor/root_supervisor.hpp"

#include <async/core.hpp>
#include <db-core/db.hpp>
#include <db-plugin/library_problem.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto {

struct StartupServices {
  db_core::Db db;
  // app.db; with `unopened` other than disk_full, `db` is an empty in-memory stand-in that refuses writes.
  db_plugin::LibraryFile library;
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

// What the application runs on when app.db did not open for `problem`: an in-memory database that
// refuses writes with the problem's sentence, so that the window opens and tells it while the file
// stays as it is.
async::Task<db_core::Db> open_library_stand_in(const db_plugin::LibraryProblem& problem);

// A database that did not open for a problem of the library (open_app_database's: damaged, a full disk,
// a read-only disk, another user's files, found empty): "Brevanto could not open its library: <sentence>"
// on standard error; for a full disk a pool that opens the file on first use (open_database_later:
// start-up goes on once there is room), for every other problem the stand-in (the window says why).
// Any other failure to open ends the process through the start-up failure report. A damaged library, or
// one found empty, has its identity recorded (its log stays beside it). `notices`: what the steps before
// said the user should know (the launch lock's preparation of the data folder), carried with the
// open's own in `library`.
async::Task<StartupServices> start_services(std::string identifier, std::vector<std::string> notices = {});

}  // namespace brevanto
