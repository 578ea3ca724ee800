#include "db-app/runner.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "db-app/migration_list.hpp"
#include "db-app/rezavoviv/binding.hpp"
#include "relaxed_sync.hpp"
#include "runner_steps.hpp"

namespace db_app {
namespace detail {

namespace {
std::uint32_t clamp_count(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

void report_counting(const ProgressReceiver* progress, std::uint64_t current, std::uint64_t total) {
  if (progress && *progress)
    (*progress)({clamp_count(current), clamp_count(total), MigrationPhase::migrating_database});
}

void report_cleared(const ProgressReceiver* progress) {
  if (progress && *progress) (*progress)({std::nullopt, std::nullopt, MigrationPhase::preparing_database});
}

}  // namespace detail

// While the migrations run, commits do not wait for the disk (a migration undone with its bookkeeping
// row by a crash runs again at the next start). On a fresh database the syncs of the 85 migrations'
// commits were half the time of the run.
std::expected<void, AppMigrationError> run_app_migrations(db_core::Connection& conn, bool sync_extension_enabled,
                                                          const ProgressReceiver* progress) {
  using namespace detail;
  const RelaxedSync relaxed(conn);
  auto templates_present = table_exists(conn, "templates");
  if (!templates_present) return std::unexpected(templates_present.error());
  const bool templates_absent = !*templates_present;

  if (auto r = adopt_legacy_mobile_database(conn); !r) return r;
  if (auto r = repair_shared_session_cache(conn); !r) return r;
  if (auto r = repair_attachment_transfer_jobs(conn); !r) return r;
  if (auto r = complete_payload_hash_migration(conn, sync_extension_enabled); !r) return r;
  if (auto r = apply_payload_hash_group(conn, sync_extension_enabled, progress); !r) return r;
  if (auto r = run_migration_list(conn, app_migration_steps(), sync_extension_enabled, progress); !r) return r;
  if (auto r = repair_templates_schema(conn, templates_absent); !r) return r;
  if (auto r = clear_apply_guard(conn); !r) return r;
  requeue_parked_records(conn);
  if (auto r = backfill_share_activations(conn); !r) return r;
  if (auto bound = rezavoviv_binding_ensure(conn); !bound) return std::unexpected(AppMigrationError(bound.error()));
  return {};
}

}  // namespace db_app
