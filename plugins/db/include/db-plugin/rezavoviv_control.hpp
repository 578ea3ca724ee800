#pragma once
// The RezavOviv control steps the account commands share beside the configuration guard
// (rezavoviv_guard.hpp): the suspension, which makes every configuration in flight give way and resets
// the encrypted-sync service, and the legacy-data gate before sync may be configured. This build has no
// RezavOviv runtime or recovery driver (local-only mode): the steps that would stop them are skipped.
#include <memory>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The suspension generation moved on (every configuration under an older one gives way), then, under
// the RezavOviv control lock (waited for: an activity does not defer a suspension), the encrypted-sync
// service reset. Cannot fail in local-only mode.
async::Task<DbResult<void>> suspend_rezavoviv_runtime(std::shared_ptr<DbRuntime> runtime);

// Awaits the readiness gate, then refuses with "legacy data migration needs attention before RezavOviv
// can start" while the earlier file library's import is not verified; the query's error as the SQL
// error.
async::Task<DbResult<void>> ensure_legacy_migration_ready(std::shared_ptr<DbRuntime> runtime);

}  // namespace db_plugin
