#pragma once
// The bounded unit by which received encrypted records become plain rows (the reconciliation pass:
// one witness repair page when asked, then one apply page of witnessed versions), and the witness
// hydration that repeats it until nothing remains or an iteration makes no progress.
#include <async/core.hpp>
#include <db-app/e2ee/cooperative.hpp>
#include <db-app/e2ee/replica_apply.hpp>
#include <db-app/e2ee/replica_error.hpp>
#include <db-core/db.hpp>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/error.hpp"
#include "db-sync/witness/phases.hpp"

namespace db_sync {

// One pass on a pooled connection: the repair page (64 records, 16 MiB, missing records restored)
// when `repair` is on, then one apply page; cancelled at the context's checkpoints. Replica errors
// unchanged.
async::Task<db_app::ReplicaResult<db_app::ReplicaApplyOutcome>> replica_reconcile_pass(db_core::Db db,
                                                                                       SharedKeyRings rings,
                                                                                       db_app::CooperativeContext context,
                                                                                       bool repair);

// Passes with the repair until one leaves nothing, or applies nothing while leaving local changes
// queued; the parked notice after each. The last pass's outcome; "E2EE witness hydration failed: "
// and the replica error's text when a pass fails; the cancelled error at the loop's own checks.
// `on_pass`, when given, is called after each pass that succeeded.
async::Task<WitnessResult<db_app::ReplicaApplyOutcome>> e2ee_witness_hydrate(db_core::Db db, SharedKeyRings rings,
                                                                             db_app::CooperativeContext context,
                                                                             std::function<void()> on_pass = {});

// `e2ee_witness_hydrate` as the step the witness phases run after each stored page with events (its
// outcome dropped). The context's checkpoint counter must outlive the step.
WitnessHydrateStep e2ee_witness_hydrate_step(db_core::Db db, SharedKeyRings rings, db_app::CooperativeContext context,
                                             std::function<void()> on_pass = {});

}  // namespace db_sync
