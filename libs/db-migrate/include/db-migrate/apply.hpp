#pragma once
// Applying one resolved migration and recording it in `_sqlx_migrations`.
#include <chrono>
#include <expected>

#include "db-core/sqlite.hpp"
#include "db-migrate/error.hpp"
#include "db-migrate/migration.hpp"

namespace db_migrate {

struct ApplyContext {
  db_core::Connection& connection;
  const StepOptionsMap& step_options;
  bool sync_extension_enabled = false;
};

// A breaking migration first raises the floor (committed on its own). A migration on a
// synced table that the sync extension tracks runs under BEGIN IMMEDIATE between its
// begin-alter and commit-alter calls; every other one under a deferred BEGIN. The timing
// is written after the commit. Returns the time the transaction took.
std::expected<std::chrono::nanoseconds, MigrationError> apply_migration(ApplyContext& context,
                                                                        const Migration& migration);

}  // namespace db_migrate
