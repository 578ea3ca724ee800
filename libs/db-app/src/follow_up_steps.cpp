// The steps after the migration run: leftover apply guards, parked replica records and share
// activations.
#include "base/log.hpp"
#include "db-app/e2ee/replica_storage.hpp"

#include "runner_steps.hpp"

namespace db_app::detail {

// Guards live only while a received change is being written; none can be during the
// migrations, so any row left by an interrupted apply is stale and would silence the
// capture of its key for good.
Result<void> clear_apply_guard(db_core::Connection& conn) {
  auto present = table_exists(conn, "e2ee_apply_guard");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  if (auto r = conn.execute("DELETE FROM e2ee_apply_guard"); !r) return fail(r.error());
  return {};
}

// Parked records get another chance at every start. The requeue is all or nothing; when it fails the
// records stay parked and the next start tries again, so start-up goes on.
void requeue_parked_records(db_core::Connection& conn) {
  auto requeued = replica_requeue_parked(conn);
  if (!requeued)
    base::log::warn("db_app::replica", "parked_records_requeue_failed", {{"error", requeued.error().to_string()}});
  else if (*requeued > 0)
    base::log::info("db_app::replica", "parked_records_requeued", {{"count", *requeued}});
}

Result<void> backfill_share_activations(db_core::Connection& conn) {
  if (auto r = conn.execute(
          "INSERT INTO session_share_activation (viewer_user_id, share_id, session_id, activated_at) "
          "SELECT viewer_user_id, share_id, session_id, cached_at FROM shared_session_cache "
          "WHERE manage_access = 1 AND access_version > 1 "
          "ON CONFLICT DO NOTHING");
      !r)
    return fail(r.error());
  return {};
}

}  // namespace db_app::detail
