#pragma once
// The database plugin "db": its commands are addressed "plugin:db|<command>".
//
//   builder.plugin(db_plugin::init_db_plugin(db, rezavoviv_config));
//
// Set-up builds the DbRuntime, spawns the start-up sequence and registers DbPluginState. Commands:
// execute, execute_proxy, execute_transaction (data commands: data access gate shared, then the
// readiness gate), get_startup_status (answered inline), wait_until_ready, run_legacy_import,
// get_legacy_import_report and get_legacy_import_items. Hooks: a page load or a
// destroyed window closes that label's live queries; a window gaining focus nudges sync, at most once
// every 10 seconds.
#include <memory>
#include <optional>
#include <string_view>

#include <host/app_handle.hpp>
#include <host/plugin.hpp>

#include "db-core/db.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/library_problem.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The plugin's managed state, the `state` of every command.
struct DbPluginState {
  std::shared_ptr<DbRuntime> runtime;
};

// `window_sessions` binds windows to one session each (see DbRuntime::window_session): their statements
// run under the one-session policy (src/window_session_policy.hpp). `legacy_roots` gives the folders the
// start-up's legacy import reads; none given: the application's (`legacy_import_roots`). `library`: the
// file `db` holds (run_startup_sequence).
host::Plugin init_db_plugin(db_core::Db db, std::optional<RezavovivRuntimeConfig> rezavoviv_config = std::nullopt,
                            WindowSessionOf window_sessions = {}, LegacyRoots legacy_roots = {},
                            LibraryFile library = {});

// When a page loads again or its window is destroyed: stops the statement calls of its web-view label
// and closes its live queries, removing their subscriptions in a detached task.
void end_page_database_work(const std::shared_ptr<DbRuntime>& runtime, std::string_view label,
                            const async::Executor& executor);

// Asks for an immediate sync pass (`nudge_sync`) unless one was asked for in the last 10 seconds; true
// when asked.
bool nudge_sync_on_focus(DbRuntime& runtime);

}  // namespace db_plugin
