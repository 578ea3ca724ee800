// Adoption of files from the legacy mobile build (user_version 1 with a `sessions` table):
// migrations whose columns such a file already has are recorded instead of run.
#include <algorithm>

#include "db-app/migration_list.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/checksum.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {
namespace {

constexpr std::int64_t kCalendarEventTombstones = 20260711000000;
constexpr std::int64_t kAttachmentCloudSyncIntent = 20260717170000;

Result<void> record_migration_checksum(db_core::Connection& conn, std::int64_t version, std::string_view description,
                                       std::string_view script) {
  const auto digest = db_migrate::sha384_digest(script);
  std::optional<std::pair<bool, std::vector<std::uint8_t>>> existing;
  {
    auto stmt = conn.prepare("SELECT success, checksum FROM _sqlx_migrations WHERE version = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->bind_int64(1, version); !r) return fail(r.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) existing.emplace(stmt->column_int64(0) != 0, stmt->column_blob(1));
  }
  if (!existing) return record_migration(conn, version, description, script);
  if (existing->first && std::ranges::equal(existing->second, digest)) return {};
  return fail_text("legacy mobile migration history contains an unexpected record");
}

Result<std::int64_t> user_version(db_core::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

}  // namespace

Result<void> adopt_legacy_mobile_database(db_core::Connection& conn) {
  return in_immediate_transaction(conn, [&]() -> Result<void> {
    auto version = user_version(conn);
    if (!version) return std::unexpected(version.error());
    if (*version != 1) return {};
    auto sessions = table_exists(conn, "sessions");
    if (!sessions) return std::unexpected(sessions.error());
    if (!*sessions) return {};
    if (auto r = conn.execute(db_migrate::kCreateBookkeepingTable); !r) return fail(r.error());

    auto calendars = column_exists(conn, "calendars", "deleted_at");
    if (!calendars) return std::unexpected(calendars.error());
    auto events = column_exists(conn, "events", "deleted_at");
    if (!events) return std::unexpected(events.error());
    if (*calendars && *events) {
      if (auto r = record_migration_checksum(conn, kCalendarEventTombstones, "calendar_event_tombstones",
                                             app_migration_script(kCalendarEventTombstones));
          !r)
        return r;
    }
    auto cloud_sync = column_exists(conn, "session_attachments", "cloud_sync_enabled");
    if (!cloud_sync) return std::unexpected(cloud_sync.error());
    if (*cloud_sync) {
      return record_migration_checksum(conn, kAttachmentCloudSyncIntent, "attachment_cloud_sync_intent",
                                       app_migration_script(kAttachmentCloudSyncIntent));
    }
    return {};
  });
}

}  // namespace db_app::detail
