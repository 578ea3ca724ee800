#pragma once
// The migration runner: brings the application database to this build's schema on every start.
//
//   auto migrated = co_await db_app::migrate_app_database(db, [&](const db_app::ProgressReport& r) { ... });
//
// Steps, in order: templates probe, legacy mobile adoption, shared-session cache repair,
// transfer-jobs repair, payload-hash completion and group, the migration run, templates
// repair, clearing leftover apply guards, requeue of parked records, share-activation
// backfill, workspace binding. The first failing step ends the run, except the requeue of parked
// records: its failure is logged and the records stay parked until the next start.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "async/core.hpp"
#include "db-app/errors.hpp"
#include "db-core/db.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

enum class MigrationPhase { migrating_database, preparing_database };

// The counting form (both counts, migrating_database) or the cleared form (no counts,
// preparing_database).
struct ProgressReport {
  std::optional<std::uint32_t> current;
  std::optional<std::uint32_t> total;
  MigrationPhase phase = MigrationPhase::preparing_database;

  bool operator==(const ProgressReport&) const = default;
};
using ProgressReceiver = std::function<void(const ProgressReport&)>;

// The whole run on one connection, synchronously. `progress` may be null.
std::expected<void, AppMigrationError> run_app_migrations(db_core::Connection& conn, bool sync_extension_enabled,
                                                          const ProgressReceiver* progress);

// The run on one pooled connection of `db`, with the pool's sync-extension switch. The
// receiver is called on the connection's worker thread.
async::Task<std::expected<void, AppMigrationError>> migrate_app_database(db_core::Db db,
                                                                         std::optional<ProgressReceiver> progress = {});

}  // namespace db_app
