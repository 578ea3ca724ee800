#include "db-sync/e2ee_sync/reconcile.hpp"

#include <db-app/e2ee/witness_repair.hpp>

namespace db_sync {

async::Task<db_app::ReplicaResult<db_app::ReplicaApplyOutcome>> replica_reconcile_pass(db_core::Db db,
                                                                                       SharedKeyRings rings,
                                                                                       db_app::CooperativeContext context,
                                                                                       bool repair) {
  co_return co_await db.run([&](db_core::Connection& conn) -> db_app::ReplicaResult<db_app::ReplicaApplyOutcome> {
    db_app::WitnessRepairRun run;
    db_app::ReplicaRepairPage repair_page;
    if (repair) {
      repair_page = [&]() -> db_app::ReplicaResult<db_app::ReplicaRepairStep> {
        auto page = db_app::witness_repair_page(conn, *rings, db_app::kWitnessRepairRowLimit,
                                                db_app::kWitnessRepairByteLimit, true, context, &run);
        if (!page) return std::unexpected(page.error());
        return db_app::ReplicaRepairStep{page->repaired, page->more_pending};
      };
    }
    auto outcome = db_app::replica_apply_run(conn, *rings, context, repair_page);
    if (!outcome) return outcome;
    // A cancellation after the page discards its outcome (what it committed stays).
    if (auto checked = context.checkpoint(); !checked) return std::unexpected(checked.error());
    return outcome;
  });
}

async::Task<WitnessResult<db_app::ReplicaApplyOutcome>> e2ee_witness_hydrate(db_core::Db db, SharedKeyRings rings,
                                                                             db_app::CooperativeContext context,
                                                                             std::function<void()> on_pass) {
  for (;;) {
    if (auto checked = witness_check_cancelled(context.signal()); !checked) co_return std::unexpected(checked.error());
    auto outcome = co_await replica_reconcile_pass(db, rings, context, true);
    if (!outcome)
      co_return std::unexpected(
          WitnessError{WitnessError::Kind::Other, "E2EE witness hydration failed: " + outcome.error().to_string()});
    if (auto checked = witness_check_cancelled(context.signal()); !checked) co_return std::unexpected(checked.error());
    e2ee_parked_notice(outcome->parked_records);
    if (on_pass) on_pass();
    const bool stalled = outcome->applied_fields == 0 && outcome->skipped_local_changes > 0;
    if (!outcome->remaining || stalled) co_return std::move(*outcome);
  }
}

WitnessHydrateStep e2ee_witness_hydrate_step(db_core::Db db, SharedKeyRings rings, db_app::CooperativeContext context,
                                             std::function<void()> on_pass) {
  return [db = std::move(db), rings = std::move(rings), context = std::move(context),
          on_pass = std::move(on_pass)]() -> async::Task<WitnessResult<void>> {
    auto hydrated = co_await e2ee_witness_hydrate(db, rings, context, on_pass);
    if (!hydrated) co_return std::unexpected(std::move(hydrated.error()));
    co_return WitnessResult<void>{};
  };
}

}  // namespace db_sync
