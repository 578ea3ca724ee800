#pragma once
// Moving a database from plain RezavOviv sync to the encrypted replica: the thirteen plain tables are
// retired from the sync extension (their pending local changes sealed into encrypted records first,
// so nothing written locally is lost), then every workspace's witness log is initialised or joined and
// hydrated, in ascending byte order of the ids. Keeps no state: a failed run is repeated by its caller,
// finding fewer tracked tables and each witness at its stored cursor.
#include <memory>
#include <string>

#include "async/core.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/e2ee_sync/service.hpp"

namespace db_plugin {

// One tracked table's clean-up on `conn`: SAVEPOINT rezavoviv_cleanup, the call armed on `handle` (a
// stop of the sync runtime can interrupt it), RELEASE. Every exit after the savepoint that does not
// release it rolls it back and releases it ("ROLLBACK TO rezavoviv_cleanup; RELEASE
// rezavoviv_cleanup"; a failing roll-back's error replaces the cause). A run dropped in between gives
// the connection back with the savepoint open: the pool's return guard rolls it back before anyone
// else borrows it. Failures are sync-runtime errors.
async::Task<DbResult<void>> rezavoviv_cleanup_table(db_core::PooledConnection& conn,
                                                    db_core::rezavoviv_ops::InterruptHandle& handle,
                                                    std::string table);

// "E2EE freshness witnesses do not match configured workspaces" (no workspace, or the maps differ)
// before any statement; "E2EE witness request cancelled" at its checks. Phase 1 (only on a handle
// with the sync extension, and only when a table is tracked): the dirty rows sealed, then, with the
// data access gate held exclusively, each tracked table cleaned up in its own savepoint. Phase 2: the
// witnesses. Errors of the is-enabled queries, the connection and the clean-up are sync-runtime
// errors; the rest I/O errors of the witness and replica layers' texts.
async::Task<DbResult<void>> e2ee_full_resync(std::shared_ptr<DbRuntime> runtime, db_sync::WitnessClients witnesses,
                                             db_sync::SharedKeyRings rings, db_sync::CancelSignal cancel);

}  // namespace db_plugin
