#include "db-migrate/schema_compat.hpp"

namespace db_migrate {

std::expected<void, db_core::Error> ensure_schema_compat_table(db_core::Connection& conn) {
  if (auto done = conn.execute(
          "CREATE TABLE IF NOT EXISTS _crvn_schema_compat ( id INTEGER PRIMARY KEY CHECK (id = 0), "
          "min_supported_version INTEGER NOT NULL )");
      !done)
    return done;
  return conn.execute("INSERT OR IGNORE INTO _crvn_schema_compat (id, min_supported_version) VALUES (0, 0)");
}

std::expected<std::int64_t, db_core::Error> read_schema_floor(db_core::Connection& conn) {
  auto stmt = conn.prepare("SELECT min_supported_version FROM _crvn_schema_compat WHERE id = 0");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return stmt->column_int64(0);
}

std::expected<void, MigrationError> check_schema_floor(std::int64_t floor, std::int64_t latest) {
  if (floor > latest) return std::unexpected(MigrationError::database_too_new(floor, latest));
  return {};
}

std::expected<void, db_core::Error> raise_schema_floor(db_core::Connection& conn, std::int64_t version) {
  auto stmt = conn.prepare(
      "UPDATE _crvn_schema_compat SET min_supported_version = MAX(min_supported_version, ?1) WHERE id = 0");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_int64(1, version); !b) return b;
  return stmt->run();
}

}  // namespace db_migrate
