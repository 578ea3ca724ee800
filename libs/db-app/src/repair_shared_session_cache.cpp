// Brings a file whose bookkeeping records the earlier text of the shared-session cache
// migration to the current texts. The table is a cache: the rebuild drops its rows.
#include <algorithm>

#include "db-app/migration_list.hpp"
#include "db-migrate/checksum.hpp"
#include "earlier_checksums.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {
namespace {

constexpr std::int64_t kCache = 20260716173000;
constexpr std::int64_t kCacheAttachments = 20260717172000;
constexpr std::int64_t kCacheWebEdits = 20260717190000;
constexpr std::string_view kWebEditColumns[] = {"web_editable", "web_edit_base_content_revision",
                                                "web_edit_base_title", "web_edit_base_body_json"};

Result<bool> share_id_leads_primary_key(db_core::Connection& conn) {
  auto stmt = conn.prepare("SELECT 1 FROM pragma_table_info('shared_session_cache') WHERE name = 'share_id' AND pk = 1");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row;
}

Result<bool> has_column(db_core::Connection& conn, std::string_view column) {
  return column_exists(conn, "shared_session_cache", column);
}

// Whether `version` is recorded; a row whose checksum is not the current digest fails.
Result<bool> recorded_with_current_text(db_core::Connection& conn, std::int64_t version, std::string_view unknown_text) {
  auto recorded = recorded_checksum(conn, version);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return false;
  if (!std::ranges::equal(**recorded, db_migrate::sha384_digest(app_migration_script(version))))
    return fail_text(std::string(unknown_text));
  return true;
}

Result<void> rebuild(db_core::Connection& conn, const std::string& current) {
  auto recorded = recorded_checksum_hex(conn, kCache);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded == current) return {};
  if (*recorded != kEarlierSharedSessionCacheChecksum)
    return fail_text("shared-session cache migration changed during repair");

  auto present = table_exists(conn, "shared_session_cache");
  if (!present) return std::unexpected(present.error());
  if (!*present) return fail_text("legacy shared-session cache migration has an unexpected schema");
  auto viewer = has_column(conn, "viewer_user_id");
  if (!viewer) return std::unexpected(viewer.error());
  auto share_first = share_id_leads_primary_key(conn);
  if (!share_first) return std::unexpected(share_first.error());
  if (*viewer || !*share_first) return fail_text("legacy shared-session cache migration has an unexpected schema");

  auto recorded_attachments =
      recorded_with_current_text(conn, kCacheAttachments, "shared-session cache attachment migration has an unknown checksum");
  if (!recorded_attachments) return std::unexpected(recorded_attachments.error());
  auto attachments_column = has_column(conn, "attachments_json");
  if (!attachments_column) return std::unexpected(attachments_column.error());
  auto recorded_web_edits =
      recorded_with_current_text(conn, kCacheWebEdits, "shared-session cache web-edit migration has an unknown checksum");
  if (!recorded_web_edits) return std::unexpected(recorded_web_edits.error());
  bool any_web_edit_column = false;
  bool all_web_edit_columns = true;
  for (auto column : kWebEditColumns) {
    auto present_column = has_column(conn, column);
    if (!present_column) return std::unexpected(present_column.error());
    any_web_edit_column = any_web_edit_column || *present_column;
    all_web_edit_columns = all_web_edit_columns && *present_column;
  }
  // Recorded must mean every column is there; not recorded, none of them.
  const bool web_edits_match = *recorded_web_edits ? all_web_edit_columns : !any_web_edit_column;
  if (*recorded_attachments != *attachments_column || !web_edits_match)
    return fail_text("legacy shared-session cache migration history does not match its schema");

  if (auto r = conn.execute("DROP TABLE shared_session_cache"); !r) return fail(r.error());
  if (auto r = conn.execute(app_migration_script(kCache)); !r) return fail(r.error());
  if (*recorded_attachments) {
    if (auto r = conn.execute(app_migration_script(kCacheAttachments)); !r) return fail(r.error());
  }
  if (*recorded_web_edits) {
    if (auto r = conn.execute(app_migration_script(kCacheWebEdits)); !r) return fail(r.error());
  }

  auto stmt = conn.prepare("UPDATE _sqlx_migrations SET checksum = ?1 WHERE version = ?2 AND lower(hex(checksum)) = ?3");
  if (!stmt) return fail(stmt.error());
  const auto digest = db_migrate::sha384_digest(app_migration_script(kCache));
  if (auto r = stmt->bind_blob(1, digest); !r) return fail(r.error());
  if (auto r = stmt->bind_int64(2, kCache); !r) return fail(r.error());
  if (auto r = stmt->bind_text(3, kEarlierSharedSessionCacheChecksum); !r) return fail(r.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  if (conn.changes() != 1) return fail_text("legacy shared-session cache migration changed during repair");
  return {};
}

}  // namespace

Result<void> repair_shared_session_cache(db_core::Connection& conn) {
  auto bookkeeping = table_exists(conn, "_sqlx_migrations");
  if (!bookkeeping) return std::unexpected(bookkeeping.error());
  if (!*bookkeeping) return {};
  auto recorded = recorded_checksum_hex(conn, kCache);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return {};
  const std::string current = script_checksum_hex(app_migration_script(kCache));
  if (**recorded == current) return {};
  if (**recorded != kEarlierSharedSessionCacheChecksum)
    return fail_text("shared-session cache migration has an unknown checksum");
  if (script_checksum_hex(app_migration_script(kCache)) != current)
    return fail_text("compiled shared-session cache migration has an unexpected checksum");
  return in_immediate_transaction(conn, [&] { return rebuild(conn, current); });
}

}  // namespace db_app::detail
