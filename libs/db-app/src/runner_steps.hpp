#pragma once
// The runner's steps, each a synchronous function on one connection.
#include <cstdint>
#include <span>
#include <string>

#include "db-app/runner.hpp"
#include "db-migrate/migration.hpp"
#include "sql_support.hpp"

namespace db_app::detail {

// Reports through an optional receiver, clamping nothing: the counts fit 32 bits here.
void report_counting(const ProgressReceiver* progress, std::uint64_t current, std::uint64_t total);
void report_cleared(const ProgressReceiver* progress);

Result<void> adopt_legacy_mobile_database(db_core::Connection& conn);
Result<void> repair_shared_session_cache(db_core::Connection& conn);
Result<void> repair_attachment_transfer_jobs(db_core::Connection& conn);
Result<std::string> attachment_transfer_jobs_fingerprint(db_core::Connection& conn);
Result<void> complete_payload_hash_migration(db_core::Connection& conn, bool sync_extension_enabled);
Result<void> apply_payload_hash_group(db_core::Connection& conn, bool sync_extension_enabled,
                                      const ProgressReceiver* progress);
Result<void> run_migration_list(db_core::Connection& conn, std::span<const db_migrate::MigrationStep> steps,
                                bool sync_extension_enabled, const ProgressReceiver* progress);
Result<void> repair_templates_schema(db_core::Connection& conn, bool templates_absent);
Result<void> clear_apply_guard(db_core::Connection& conn);
void requeue_parked_records(db_core::Connection& conn);
Result<void> backfill_share_activations(db_core::Connection& conn);

}  // namespace db_app::detail
