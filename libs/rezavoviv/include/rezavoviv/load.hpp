#pragma once
// Loading the sync extension into a new pooled connection, verifying it and preparing the synced tables
// (the after-connect step of a sync-capable pool).
//
// Loading runs under the database path's load lock with a busy timeout of 50 ms: an attempt that meets a
// busy or locked database is retried after 10, 20, 40, 80, 160, then 320 ms for up to 5 s (async::Clock);
// any other failure ends at once. Before each attempt the cached file's SHA-256 is compared with the
// bundled image (a differing file is rewritten and compared again) and the file is loaded through the
// descriptor that was hashed, so what runs is what was checked. Loading is switched on through the C API
// only around the load. Afterwards the busy timeout is 5000 ms.
#include <expected>

#include "async/core.hpp"
#include "db-core/error.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/sqlite.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/extension_file.hpp"

namespace rezavoviv {

// The whole step: without an extension path only the tables are prepared. Failures are
// ExtensionInitialization ("sqlite-sync extension load lock is not configured", "failed to load
// sqlite-sync (sqlite error 1): ...", ...) or Database.
async::Task<std::expected<void, RezavovivError>> load_sync_extension(db_core::PooledConnection& conn,
                                                                     const RezavovivCells& cells);

// The version is "1.1.2"; when the extension's tables exist, all four do, the stored version matches
// and the connection's site id is the stored one.
std::expected<void, RezavovivError> verify_sync_extension(db_core::Connection& conn);

// SQLite's busy (5) or locked (6), or their messages.
bool is_busy_or_locked(const RezavovivError& error);

// The pool's form of a failed step: Error::configuration with the error's text, retryable when busy or
// locked.
db_core::Error to_configuration_error(const RezavovivError& error);

}  // namespace rezavoviv
