// Replaces the three object indexes of `attachment_transfer_jobs` that an earlier text of
// its migration created, proving the table's schema before and after by fingerprint.
#include "db-app/migration_list.hpp"
#include "db-migrate/checksum.hpp"
#include "earlier_checksums.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {
namespace {

constexpr std::int64_t kTransferJobs = 20260717150000;

constexpr std::string_view kIndexScript =
    "DROP INDEX idx_attachment_transfer_jobs_delete_object;\n"
    "DROP INDEX idx_attachment_transfer_jobs_upload_object_id;\n"
    "DROP INDEX idx_attachment_transfer_jobs_delete_object_id;\n"
    "CREATE UNIQUE INDEX idx_attachment_transfer_jobs_delete_object ON attachment_transfer_jobs(object_key) "
    "WHERE direction = 'delete' AND phase <> 'completed';\n"
    "CREATE UNIQUE INDEX idx_attachment_transfer_jobs_upload_object_id ON attachment_transfer_jobs(remote_object_id) "
    "WHERE direction = 'upload' AND remote_object_id <> '' AND phase <> 'completed';\n"
    "CREATE UNIQUE INDEX idx_attachment_transfer_jobs_delete_object_id ON attachment_transfer_jobs(remote_object_id) "
    "WHERE direction = 'delete' AND remote_object_id <> '' AND phase <> 'completed';\n";

Result<void> replace_indexes(db_core::Connection& conn, const std::string& current) {
  auto recorded = recorded_checksum_hex(conn, kTransferJobs);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded == current) return {};
  if (*recorded != kEarlierTransferJobsChecksum)
    return fail_text("attachment-transfer jobs migration changed during repair");

  auto before = attachment_transfer_jobs_fingerprint(conn);
  if (!before) return std::unexpected(before.error());
  if (*before != kEarlierTransferJobsFingerprint)
    return fail_text("attachment-transfer jobs migration has an unexpected schema");
  if (auto r = conn.execute(kIndexScript); !r) return fail(r.error());
  auto after = attachment_transfer_jobs_fingerprint(conn);
  if (!after) return std::unexpected(after.error());
  if (*after != kCurrentTransferJobsFingerprint)
    return fail_text("attachment-transfer jobs repair produced an unexpected schema");

  auto stmt = conn.prepare(
      "UPDATE _sqlx_migrations SET checksum = ?1 WHERE version = ?2 AND success = 1 AND lower(hex(checksum)) = ?3");
  if (!stmt) return fail(stmt.error());
  const auto digest = db_migrate::sha384_digest(app_migration_script(kTransferJobs));
  if (auto r = stmt->bind_blob(1, digest); !r) return fail(r.error());
  if (auto r = stmt->bind_int64(2, kTransferJobs); !r) return fail(r.error());
  if (auto r = stmt->bind_text(3, kEarlierTransferJobsChecksum); !r) return fail(r.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  if (conn.changes() != 1) return fail_text("attachment-transfer jobs migration changed during repair");
  return {};
}

}  // namespace

Result<std::string> attachment_transfer_jobs_fingerprint(db_core::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND ("
      "(type = 'table' AND name = 'attachment_transfer_jobs') OR "
      "(type IN ('index', 'trigger') AND tbl_name = 'attachment_transfer_jobs')) ORDER BY type, name");
  if (!stmt) return fail(stmt.error());
  std::string text;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    text += stmt->column_text(0) + "\n" + stmt->column_text(1) + "\n" +
            db_migrate::collapse_whitespace(stmt->column_text(2)) + "\n";
  }
  return script_checksum_hex(text);
}

Result<void> repair_attachment_transfer_jobs(db_core::Connection& conn) {
  auto bookkeeping = table_exists(conn, "_sqlx_migrations");
  if (!bookkeeping) return std::unexpected(bookkeeping.error());
  if (!*bookkeeping) return {};
  auto recorded = recorded_checksum_hex(conn, kTransferJobs);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return {};
  const std::string current = script_checksum_hex(app_migration_script(kTransferJobs));
  if (**recorded == current) return {};
  if (**recorded != kEarlierTransferJobsChecksum)
    return fail_text("attachment-transfer jobs migration has an unknown checksum");
  if (script_checksum_hex(app_migration_script(kTransferJobs)) != current)
    return fail_text("compiled attachment-transfer jobs migration has an unexpected checksum");
  return in_immediate_transaction(conn, [&] { return replace_indexes(conn, current); });
}

}  // namespace db_app::detail
