#pragma once
// Opening the application database: the pool settings, the preparation of every new connection and the
// guard that checks connections coming back.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>

#include "async/core.hpp"
#include "db-change/change_notifier.hpp"
#include "db-core/db.hpp"
#include "db-core/error.hpp"

namespace db_core {

struct DbCoreConfig {
  std::optional<std::size_t> max_connections;  // the pool's default (10) when none; start-up passes 4
  std::optional<std::filesystem::path> path;    // none: an in-memory database
  bool wal = true;
  bool foreign_keys = true;
};

// The pool settings of the application database before db_core_connect sizes it: acquire 30 s, idle
// 600 s, lifetime 1800 s, 10 connections, ping before hand-out, slow acquisitions (> 2 s) logged.
PoolOptions default_pool_options();

// Opens the pool and one connection to prove the database opens. The sync extension is not part of this
// build: connections are tracked in mode Plain and nothing is loaded. An in-memory database gets one
// connection that is never retired for idleness or age (closing it would lose the database).
async::Task<std::expected<Db, DbCoreError>> db_core_connect(DbCoreConfig config);

// The after-connect preparation: busy timeout 50 ms while the sync extension would load, then 5000 ms,
// then the change-tracking hooks (`tracking`, when given).
async::Task<std::expected<void, Error>> load_sync_extension(PooledConnection& conn, ConnectionAge age,
                                                            std::optional<db_change::ConnectionSetup> tracking);

// The after-release guard: keeps a connection whose transaction depth is 0; otherwise waits for every
// command queued on it (the rollback of an abandoned transaction among them) and keeps it only when the
// depth has come back to 0. Never fails.
async::Task<std::expected<bool, Error>> pool_return_guard(PooledConnection& conn, ConnectionAge age);
// The guard's answer when it needs no waiting: keep at depth 0.
std::optional<bool> pool_return_guard_now(const PooledConnection& conn);

}  // namespace db_core
