#include "db-migrate/bookkeeping.hpp"

#include <set>

namespace db_migrate {
namespace {

MigrationError statement_failed(const db_core::Error& error) {
  return MigrationError::statement_failed(error.to_string());
}

}  // namespace

std::expected<void, MigrationError> ensure_bookkeeping_table(db_core::Connection& conn) {
  if (auto done = conn.execute(kCreateBookkeepingTable); !done) return std::unexpected(statement_failed(done.error()));
  return {};
}

std::expected<std::optional<std::int64_t>, MigrationError> first_failed_version(db_core::Connection& conn) {
  auto stmt = conn.prepare("SELECT version FROM _sqlx_migrations WHERE success = false ORDER BY version LIMIT 1");
  if (!stmt) return std::unexpected(statement_failed(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(statement_failed(row.error()));
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{stmt->column_int64(0)};
}

std::expected<std::vector<AppliedMigration>, MigrationError> list_applied_migrations(db_core::Connection& conn) {
  auto stmt = conn.prepare("SELECT version, checksum FROM _sqlx_migrations ORDER BY version");
  if (!stmt) return std::unexpected(statement_failed(stmt.error()));
  std::vector<AppliedMigration> applied;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(statement_failed(row.error()));
    if (!*row) break;
    applied.push_back({stmt->column_int64(0), stmt->column_blob(1)});
  }
  return applied;
}

std::expected<void, MigrationError> validate_applied_migrations(std::span<const AppliedMigration> applied,
                                                                std::span<const ResolvedMigration> resolved,
                                                                std::int64_t latest) {
  std::set<std::int64_t> known;
  for (const auto& entry : resolved) known.insert(entry.migration.version);
  for (const auto& row : applied) {
    if (!known.contains(row.version) && row.version <= latest)
      return std::unexpected(MigrationError::applied_version_missing(row.version));
  }
  return {};
}

std::expected<void, db_core::Error> insert_bookkeeping_row(db_core::Connection& conn, std::int64_t version,
                                                           std::string_view description,
                                                           std::span<const std::uint8_t> checksum,
                                                           std::int64_t execution_time_ns) {
  auto stmt = conn.prepare(
      "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
      "VALUES (?1, ?2, TRUE, ?3, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_int64(1, version); !b) return b;
  if (auto b = stmt->bind_text(2, description); !b) return b;
  if (auto b = stmt->bind_blob(3, checksum); !b) return b;
  if (auto b = stmt->bind_int64(4, execution_time_ns); !b) return b;
  return stmt->run();
}

}  // namespace db_migrate
