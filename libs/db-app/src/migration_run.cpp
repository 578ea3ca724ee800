// The migration run: checks the bookkeeping against the list, then applies every
// migration without a row, in ascending version, comparing recorded checksums on the way.
#include <algorithm>
#include <map>

#include "db-migrate/apply.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {

Result<void> run_migration_list(db_core::Connection& conn, std::span<const db_migrate::MigrationStep> steps,
                                bool sync_extension_enabled, const ProgressReceiver* progress) {
  using db_migrate::MigrationError;
  auto resolved = db_migrate::resolve_migration_steps(steps, db_migrate::is_synced_table);
  if (!resolved) return std::unexpected(resolved.error());
  const auto step_options = db_migrate::build_step_options(*resolved);

  if (auto r = db_migrate::ensure_bookkeeping_table(conn); !r) return std::unexpected(r.error());
  if (auto r = db_migrate::ensure_schema_compat_table(conn); !r)
    return std::unexpected(MigrationError::database_error(r.error().to_string()));
  auto failed = db_migrate::first_failed_version(conn);
  if (!failed) return std::unexpected(failed.error());
  if (*failed) return std::unexpected(MigrationError::partially_applied(**failed));
  auto applied = db_migrate::list_applied_migrations(conn);
  if (!applied) return std::unexpected(applied.error());

  const std::int64_t latest = resolved->empty() ? 0 : resolved->back().migration.version;
  const std::int64_t max_applied = applied->empty() ? 0 : applied->back().version;
  if (auto r = db_migrate::validate_applied_migrations(*applied, *resolved, latest); !r)
    return std::unexpected(r.error());
  auto floor = db_migrate::read_schema_floor(conn);
  if (!floor) return std::unexpected(MigrationError::database_error(floor.error().to_string()));
  if (auto r = db_migrate::check_schema_floor(*floor, latest); !r) return std::unexpected(r.error());

  std::map<std::int64_t, const std::vector<std::uint8_t>*> applied_map;
  for (const auto& row : *applied) applied_map.emplace(row.version, &row.checksum);

  if (latest < max_applied) {
    for (const auto& entry : *resolved) {
      if (!applied_map.contains(entry.migration.version))
        return std::unexpected(MigrationError::newer_database_gap(entry.migration.version, max_applied));
    }
  }

  const auto pending_total = static_cast<std::uint64_t>(std::ranges::count_if(
      *resolved, [&](const auto& entry) { return !applied_map.contains(entry.migration.version); }));
  std::uint64_t applied_count = 0;
  db_migrate::ApplyContext context{conn, step_options, sync_extension_enabled};
  for (const auto& entry : *resolved) {
    const auto& migration = entry.migration;
    if (auto found = applied_map.find(migration.version); found != applied_map.end()) {
      if (!std::ranges::equal(*found->second, migration.checksum))
        return std::unexpected(MigrationError::checksum_mismatch(migration.version));
      continue;
    }
    if (applied_count == 0) report_counting(progress, 1, pending_total);
    if (auto r = db_migrate::apply_migration(context, migration); !r) return std::unexpected(r.error());
    ++applied_count;
    if (applied_count < pending_total)
      report_counting(progress, applied_count + 1, pending_total);
    else
      report_cleared(progress);
  }
  return {};
}

}  // namespace db_app::detail
