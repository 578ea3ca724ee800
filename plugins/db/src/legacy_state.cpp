#include "db-plugin/startup_sequence.hpp"

namespace db_plugin {
namespace {

std::expected<bool, db_core::Error> query_flag(db_core::Connection& conn, std::string_view sql, int bindings) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (int i = 1; i <= bindings; ++i) {
    if (auto bound = stmt->bind_int64(i, kLegacyImporterVersion); !bound) return std::unexpected(bound.error());
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return stmt->column_int64(0) != 0;
}

}  // namespace

std::expected<bool, db_core::Error> legacy_import_pending(db_core::Connection& conn) {
  return query_flag(conn,
                    "SELECT NOT EXISTS (SELECT 1 FROM storage_migration_state s "
                    "JOIN migration_import_runs r ON r.id = s.latest_run_id "
                    "WHERE s.id = 'legacy_v1' AND r.importer_version = ?1 AND r.dry_run = 0 "
                    "AND r.status IN ('completed', 'completed_with_conflicts', 'completed_with_issues', 'failed'))",
                    1);
}

std::expected<bool, db_core::Error> legacy_migration_ready(db_core::Connection& conn) {
  return query_flag(conn,
                    "SELECT EXISTS (SELECT 1 FROM storage_migration_state s "
                    "LEFT JOIN migration_import_runs r ON r.id = s.latest_run_id "
                    "WHERE s.id = 'legacy_v1' AND ((s.importer_version = ?1 AND s.parity_verified = 1) "
                    "OR (r.importer_version = ?2 AND r.dry_run = 0 AND r.status = 'completed_with_conflicts' "
                    "AND r.conflict_count > 0 AND r.skipped_count = 0 AND r.error_count = 0)))",
                    2);
}

}  // namespace db_plugin
