#pragma once
// Opening the application database: the pool settings, the preparation of every new connection and the
// guard that checks connections coming back.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "db-change/change_notifier.hpp"
#include "db-core/db.hpp"
#include "db-core/error.hpp"

namespace db_core {

// What opening with the sync extension needs from the layer that drives the extension (libs/rezavoviv
// and libs/db-core's rezavoviv target build it: `rezavoviv_sync_extension`, db-core/rezavoviv/open.hpp).
struct SyncExtensionSetup {
  // Once, before the pool opens (after the WAL precondition): installs the extension file and
  // registers what `load` reads; gives the file's path.
  std::function<std::expected<std::filesystem::path, DbCoreError>(const std::optional<std::filesystem::path>& db_path)>
      prepare;
  // Each new connection, after its change hooks: loads, verifies and prepares the extension. A failure
  // is Error::configuration, retryable when the database was busy or locked.
  std::function<async::Task<std::expected<void, Error>>(PooledConnection&)> load;
  // The error of a file database opened without WAL, and of a read-back that is not "wal" (the text of
  // the journal mode, or the query's error).
  std::function<DbCoreError(std::expected<std::string, Error> journal_mode)> wal_required;
  // The handle's members of the sync layers (Db::sync_members()).
  std::shared_ptr<void> members;
  // The release step, run once when the last copy of the handle goes (SyncAttachment::release_handle).
  std::function<void()> release_handle;
};

struct DbCoreConfig {
  std::optional<std::size_t> max_connections;  // the pool's default (10) when none; start-up passes 4
  std::optional<std::filesystem::path> path;    // none: an in-memory database
  bool wal = true;
  bool foreign_keys = true;
  // Set: every connection loads the sync extension (change tracking in mode Rezavoviv).
  std::optional<SyncExtensionSetup> rezavoviv;
};

// The pool settings of the application database before db_core_connect sizes it: acquire 30 s, idle
// 600 s, lifetime 1800 s, 10 connections, ping before hand-out, slow acquisitions (> 2 s) logged.
PoolOptions default_pool_options();

// Opens the pool and one connection to prove the database opens. Without the sync extension connections
// are tracked in mode Plain; with it in mode Rezavoviv, and each loads the extension (a file database
// must be in WAL mode: refused before anything is created when `wal` is clear, and the journal mode is
// read back after the first connection). An in-memory database gets one connection that is never retired
// for idleness or age (closing it would lose the database). A connection whose preparation cannot
// succeed (an extension that does not load, other than for a busy or locked database) ends the open at
// once; a busy one is retried until the acquire timeout.
async::Task<std::expected<Db, DbCoreError>> db_core_connect(DbCoreConfig config);

// The same pool without opening a connection (nor reading the journal mode back): the first acquire opens
// the file, and every acquire fails as opening it fails until it succeeds. For a file that cannot open
// now but may soon (its disk is full).
std::expected<Db, DbCoreError> db_core_connect_lazy(DbCoreConfig config);

// The after-connect preparation: the change-tracking hooks (`tracking`, when given), then the sync
// extension (`load`, when given).
async::Task<std::expected<void, Error>> prepare_connection(
    PooledConnection& conn, std::optional<db_change::ConnectionSetup> tracking,
    std::function<async::Task<std::expected<void, Error>>(PooledConnection&)> load);

// The after-release guard: keeps a connection whose transaction depth is 0; otherwise waits for every
// command queued on it (the rollback of an abandoned transaction among them) and keeps it only when the
// depth has come back to 0. Never fails.
async::Task<std::expected<bool, Error>> pool_return_guard(PooledConnection& conn, ConnectionAge age);
// The guard's answer when it needs no waiting: keep at depth 0.
std::optional<bool> pool_return_guard_now(const PooledConnection& conn);

}  // namespace db_core
