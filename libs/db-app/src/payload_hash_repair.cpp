// The payload-hash migrations (56 to 59) get two steps of their own before the loop:
// completing a file that lost the column while 59 is unrecorded, and applying the four
// together in one transaction inside one alter pair.
#include <array>
#include <charconv>
#include <string>

#include "db-app/migration_list.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "rezavoviv/api.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {
namespace {

struct GroupEntry {
  std::int64_t version;
  std::string_view description;
};
constexpr std::array<GroupEntry, 4> kGroup = {{
    {20260815100300, "e2ee_record_payload_hash"},
    {20260815100400, "e2ee_ciphertext_ownership"},
    {20260816100000, "e2ee_replica_payload_hashes"},
    {20260816100100, "e2ee_payload_hash_local_state"},
}};
constexpr std::int64_t kLocalState = 20260816100100;
constexpr std::int64_t kReplicaHashes = 20260816100000;
constexpr std::string_view kColumnDrop = "ALTER TABLE e2ee_records DROP COLUMN payload_hash;";

Result<bool> completion_needed(db_core::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM _sqlx_migrations WHERE version = ?1)"
      " AND EXISTS (SELECT 1 FROM _sqlx_migrations WHERE version = ?2 AND success = 1)"
      " AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'e2ee_records')"
      " AND NOT EXISTS (SELECT 1 FROM pragma_table_info('e2ee_records') WHERE name = 'payload_hash')");
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind_int64(1, kLocalState); !r) return fail(r.error());
  if (auto r = stmt->bind_int64(2, kReplicaHashes); !r) return fail(r.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row && stmt->column_int64(0) != 0;
}

// The build's own script of migration 59 must hash to the list's checksum of it.
Result<void> check_compiled_script() {
  const auto script = app_migration_script(kLocalState);
  if (script.empty() || script_checksum_hex(script) != script_checksum_hex(app_migration_script(kLocalState)))
    return fail_text("compiled e2ee payload-hash migration has an unexpected checksum");
  return {};
}

std::string completion_script() {
  std::string script =
      "DROP TRIGGER IF EXISTS e2ee_replica_payload_hash_insert;\n"
      "DROP TRIGGER IF EXISTS e2ee_replica_payload_hash_update;\n"
      "DROP TRIGGER IF EXISTS e2ee_replica_payload_hash_delete;\n";
  std::string rest(app_migration_script(kLocalState));
  for (auto at = rest.find(kColumnDrop); at != std::string::npos; at = rest.find(kColumnDrop, at))
    rest.erase(at, kColumnDrop.size());
  return script + rest;
}

// Opens the alter bracket of `e2ee_records` when the extension tracks it.
Result<bool> open_alter(db_core::Connection& conn, bool sync_extension_enabled) {
  if (!sync_extension_enabled) return false;
  auto enabled = rezavoviv::rezavoviv_is_enabled(conn, "e2ee_records");
  if (!enabled) return std::unexpected(AppMigrationError(enabled.error()));
  if (!*enabled) return false;
  if (auto begun = rezavoviv::rezavoviv_begin_alter(conn, "e2ee_records"); !begun)
    return std::unexpected(AppMigrationError(begun.error()));
  return true;
}

Result<void> close_alter(db_core::Connection& conn, bool alter_open) {
  if (!alter_open) return {};
  if (auto committed = rezavoviv::rezavoviv_commit_alter(conn, "e2ee_records"); !committed)
    return std::unexpected(AppMigrationError(committed.error()));
  return {};
}

// The group's scripts build on every earlier migration of the list (the local-state
// payload column, the witness tables, the reconciliation queues). A file that still lacks
// one of those is left to the migration loop, which applies everything in version order.
Result<bool> earlier_migrations_recorded(db_core::Connection& conn, std::int64_t first) {
  for (const auto& step : app_migration_steps()) {
    std::int64_t version = 0;
    const auto digits = step.id.substr(0, step.id.find('_'));
    std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (version >= first) continue;
    auto recorded = has_successful_row(conn, version);
    if (!recorded) return std::unexpected(recorded.error());
    if (!*recorded) return false;
  }
  return true;
}

}  // namespace

Result<void> complete_payload_hash_migration(db_core::Connection& conn, bool sync_extension_enabled) {
  auto bookkeeping = table_exists(conn, "_sqlx_migrations");
  if (!bookkeeping) return std::unexpected(bookkeeping.error());
  if (!*bookkeeping) return {};
  auto needed = completion_needed(conn);
  if (!needed) return std::unexpected(needed.error());
  if (!*needed) return {};
  if (auto r = check_compiled_script(); !r) return r;
  const std::string script = completion_script();
  return in_immediate_transaction(conn, [&]() -> Result<void> {
    auto still_needed = completion_needed(conn);
    if (!still_needed) return std::unexpected(still_needed.error());
    if (!*still_needed) return {};
    auto alter_open = open_alter(conn, sync_extension_enabled);
    if (!alter_open) return std::unexpected(alter_open.error());
    if (auto r = conn.execute(script); !r) return fail(r.error());
    if (auto r = record_migration(conn, kLocalState, "e2ee_payload_hash_local_state", app_migration_script(kLocalState));
        !r)
      return r;
    return close_alter(conn, *alter_open);
  });
}

Result<void> apply_payload_hash_group(db_core::Connection& conn, bool sync_extension_enabled,
                                      const ProgressReceiver* progress) {
  const std::int64_t first = kGroup.front().version;
  auto bookkeeping = table_exists(conn, "_sqlx_migrations");
  if (!bookkeeping) return std::unexpected(bookkeeping.error());
  if (!*bookkeeping) return {};
  auto recorded = has_successful_row(conn, first);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return {};
  auto records = table_exists(conn, "e2ee_records");
  if (!records) return std::unexpected(records.error());
  if (!*records) return {};
  auto ready = earlier_migrations_recorded(conn, first);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return {};
  if (auto r = check_compiled_script(); !r) return r;

  return in_immediate_transaction(conn, [&]() -> Result<void> {
    auto recorded = has_successful_row(conn, first);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded) return {};
    auto alter_open = open_alter(conn, sync_extension_enabled);
    if (!alter_open) return std::unexpected(alter_open.error());
    for (std::size_t position = 0; position < kGroup.size(); ++position) {
      const auto& entry = kGroup[position];
      report_counting(progress, position + 1, kGroup.size());
      auto done = has_successful_row(conn, entry.version);
      if (!done) return std::unexpected(done.error());
      if (*done) continue;
      const auto script = app_migration_script(entry.version);
      if (auto r = conn.execute(script); !r) return fail(r.error());
      if (auto r = record_migration(conn, entry.version, entry.description, script); !r) return r;
    }
    report_cleared(progress);
    return close_alter(conn, *alter_open);
  });
}

}  // namespace db_app::detail
