#include "db-migrate/sync_extension.hpp"

namespace db_migrate {
namespace {

// Runs "SELECT <function>(?)" with the table bound and hands back the statement on its row.
std::expected<db_core::Statement, SyncExtensionError> call(db_core::Connection& conn, std::string_view sql,
                                                           std::string_view table) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(SyncExtensionError(stmt.error()));
  if (auto b = stmt->bind_text(1, table); !b) return std::unexpected(SyncExtensionError(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(SyncExtensionError(row.error()));
  if (!*row) return std::unexpected(SyncExtensionError(db_core::Error::row_not_found()));
  return std::move(*stmt);
}

}  // namespace

std::expected<bool, SyncExtensionError> rezavoviv_is_enabled(db_core::Connection& conn, std::string_view table) {
  auto stmt = call(conn, "SELECT rezavoviv_is_enabled(?)", table);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->column_int64(0) != 0;
}

std::expected<void, SyncExtensionError> rezavoviv_begin_alter(db_core::Connection& conn, std::string_view table) {
  auto stmt = call(conn, "SELECT rezavoviv_begin_alter(?)", table);
  if (!stmt) return std::unexpected(stmt.error());
  return {};
}

std::expected<void, SyncExtensionError> rezavoviv_commit_alter(db_core::Connection& conn, std::string_view table) {
  auto stmt = call(conn, "SELECT rezavoviv_commit_alter(?)", table);
  if (!stmt) return std::unexpected(stmt.error());
  return {};
}

}  // namespace db_migrate
