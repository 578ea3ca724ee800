#include "sql_support.hpp"

#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/checksum.hpp"

namespace db_app::detail {
namespace {

Result<bool> any_row(db_core::Connection& conn, std::string_view sql, std::string_view a, std::string_view b = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind_text(1, a); !r) return fail(r.error());
  if (stmt->parameter_count() >= 2) {
    if (auto r = stmt->bind_text(2, b); !r) return fail(r.error());
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row;
}

}  // namespace

Result<bool> table_exists(db_core::Connection& conn, std::string_view table) {
  return any_row(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
}

Result<bool> column_exists(db_core::Connection& conn, std::string_view table, std::string_view column) {
  return any_row(conn, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
}

Result<std::optional<std::string>> recorded_checksum_hex(db_core::Connection& conn, std::int64_t version) {
  auto stmt = conn.prepare("SELECT lower(hex(checksum)) FROM _sqlx_migrations WHERE version = ?1 AND success = 1");
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind_int64(1, version); !r) return fail(r.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->column_text(0)};
}

Result<std::optional<std::vector<std::uint8_t>>> recorded_checksum(db_core::Connection& conn, std::int64_t version) {
  auto stmt = conn.prepare("SELECT checksum FROM _sqlx_migrations WHERE version = ?1 AND success = 1");
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind_int64(1, version); !r) return fail(r.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>{stmt->column_blob(0)};
}

Result<bool> has_successful_row(db_core::Connection& conn, std::int64_t version) {
  auto recorded = recorded_checksum_hex(conn, version);
  if (!recorded) return std::unexpected(recorded.error());
  return recorded->has_value();
}

Result<void> record_migration(db_core::Connection& conn, std::int64_t version, std::string_view description,
                              std::string_view script) {
  const auto digest = db_migrate::sha384_digest(script);
  if (auto done = db_migrate::insert_bookkeeping_row(conn, version, description, digest, 0); !done)
    return fail(done.error());
  return {};
}

std::string script_checksum_hex(std::string_view script) {
  return db_migrate::hex_lower(db_migrate::sha384_digest(script));
}

}  // namespace db_app::detail
