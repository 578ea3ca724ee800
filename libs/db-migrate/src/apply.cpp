#include "db-migrate/apply.hpp"

#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "rezavoviv/api.hpp"

namespace db_migrate {
namespace {

using Clock = std::chrono::steady_clock;

MigrationError statement_failed(const db_core::Error& error) {
  return MigrationError::statement_failed(error.to_string());
}

MigrationError configuration_failed(const rezavoviv::RezavovivError& error) {
  return MigrationError::statement_failed("error with configuration: " + error.to_string());
}

std::expected<void, MigrationError> record(db_core::Connection& conn, const Migration& migration) {
  if (auto done = insert_bookkeeping_row(conn, migration.version, migration.description, migration.checksum, -1);
      !done)
    return std::unexpected(statement_failed(done.error()));
  return {};
}

void rollback_quietly(db_core::Connection& conn) { (void)conn.rollback(); }

std::expected<void, MigrationError> apply_plain(db_core::Connection& conn, const Migration& migration) {
  if (!migration.no_transaction) {
    if (auto begun = conn.begin("BEGIN"); !begun) return std::unexpected(statement_failed(begun.error()));
  }
  if (auto done = conn.execute(migration.sql); !done) {
    if (!migration.no_transaction) rollback_quietly(conn);
    return std::unexpected(MigrationError::script_failed(migration.version, done.error().to_string()));
  }
  if (auto done = record(conn, migration); !done) {
    if (!migration.no_transaction) rollback_quietly(conn);
    return done;
  }
  if (!migration.no_transaction) {
    if (auto committed = conn.commit(); !committed)
      return std::unexpected(statement_failed(committed.error()));
  }
  return {};
}

std::expected<void, MigrationError> apply_synced(db_core::Connection& conn, const Migration& migration,
                                                 const std::string& table) {
  if (!migration.no_transaction) {
    if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun)
      return std::unexpected(statement_failed(begun.error()));
  }
  auto inside = [&]() -> std::expected<void, MigrationError> {
    if (auto begun = rezavoviv::rezavoviv_begin_alter(conn, table); !begun)
      return std::unexpected(configuration_failed(begun.error()));
    if (auto done = conn.execute(migration.sql); !done)
      return std::unexpected(MigrationError::script_failed(migration.version, done.error().to_string()));
    if (auto done = record(conn, migration); !done) return done;
    if (auto committed = rezavoviv::rezavoviv_commit_alter(conn, table); !committed)
      return std::unexpected(configuration_failed(committed.error()));
    return {};
  }();
  if (!inside) {
    if (!migration.no_transaction) rollback_quietly(conn);
    return inside;
  }
  if (!migration.no_transaction) {
    if (auto committed = conn.commit(); !committed)
      return std::unexpected(statement_failed(committed.error()));
  }
  return {};
}

}  // namespace

std::expected<std::chrono::nanoseconds, MigrationError> apply_migration(ApplyContext& context,
                                                                        const Migration& migration) {
  auto& conn = context.connection;
  const auto found = context.step_options.find(migration.version);
  const StepOptions options = found == context.step_options.end() ? StepOptions{} : found->second;

  if (options.breaking) {
    if (auto raised = raise_schema_floor(conn, migration.version); !raised)
      return std::unexpected(statement_failed(raised.error()));
  }

  bool synced_path = false;
  if (options.synced_table && context.sync_extension_enabled) {
    auto enabled = rezavoviv::rezavoviv_is_enabled(conn, *options.synced_table);
    if (!enabled) return std::unexpected(configuration_failed(enabled.error()));
    synced_path = *enabled;
  }

  const auto started = Clock::now();
  auto applied = synced_path ? apply_synced(conn, migration, *options.synced_table) : apply_plain(conn, migration);
  if (!applied) return std::unexpected(applied.error());
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);

  auto stmt = conn.prepare("UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2");
  if (!stmt) return std::unexpected(statement_failed(stmt.error()));
  if (auto b = stmt->bind_int64(1, static_cast<std::int64_t>(elapsed.count())); !b)
    return std::unexpected(statement_failed(b.error()));
  if (auto b = stmt->bind_int64(2, migration.version); !b) return std::unexpected(statement_failed(b.error()));
  if (auto done = stmt->run(); !done) return std::unexpected(statement_failed(done.error()));
  return elapsed;
}

}  // namespace db_migrate
