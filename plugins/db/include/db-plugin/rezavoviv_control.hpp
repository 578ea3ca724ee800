#pragma once
// The RezavOviv control steps the sync and account commands share beside the configuration guard
// (rezavoviv_guard.hpp): the control stop sequence behind `stop_rezavoviv` and the suspensions, which
// makes every configuration in flight give way, stops (or resets) the RezavOviv runtime and resets the
// encrypted-sync service, and the legacy-data gate before sync may be configured or started.
#include <memory>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// stop: the runtime stopped, its configuration kept. suspend: the runtime also forgets its
// configuration and status. sign_out: a suspension whose runtime teardown may stay pending (the
// sync connections busy): the service is reset all the same, so that the signed-out account's keys
// and witness tokens go at once.
enum class RezavovivStopKind { stop, suspend, sign_out };

// The suspension generation moved on (every configuration under an older one gives way), then, under
// the RezavOviv control lock (waited for: an activity does not defer it), unless the encrypted replica
// carries sync, the runtime stopped or reset; then the encrypted-sync service reset. A failed runtime
// step is answered and leaves the service as it was, except for `sign_out`, which resets it first and
// answers success for a teardown that is only busy (warning "RezavOviv pool teardown remains pending
// after account sign-out suspension").
async::Task<DbResult<void>> run_rezavoviv_stop_sequence(std::shared_ptr<DbRuntime> runtime, RezavovivStopKind kind);

// The suspension of the account commands and `suspend_rezavoviv`.
inline async::Task<DbResult<void>> suspend_rezavoviv_runtime(std::shared_ptr<DbRuntime> runtime) {
  return run_rezavoviv_stop_sequence(std::move(runtime), RezavovivStopKind::suspend);
}

// Awaits the readiness gate, then refuses with "legacy data migration needs attention before RezavOviv
// can start" while the earlier file library's import is not verified, after resetting the RezavOviv
// runtime (its own failure ignored); the query's error as the SQL error.
async::Task<DbResult<void>> ensure_legacy_migration_ready(std::shared_ptr<DbRuntime> runtime);

}  // namespace db_plugin
