#pragma once
// One replica service pass, the step of the replica sync loop: catches every configured workspace up
// with its witness log (the witness phases, hydrating what the pages brought), hydrates received
// records until that stops making progress, seals up to 64 dirty rows, publishes and refreshes each
// workspace again, runs one reconciliation pass and answers whether more work waits.
//
// Workspaces are handled one by one in byte order of their ids. A workspace whose witness work fails
// is skipped for the rest of the pass while the others go on; the pass then fails with
// "E2EE witness workspace <id> failed: <error>" (each failed workspace, joined by "; "), which the
// loop records as its last error and retries. A cancellation ends the pass at once.
#include <memory>
#include <string>
#include <vector>

#include <async/core.hpp>
#include <db-core/db.hpp>

#include "db-sync/e2ee_sync/preemptible.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// The configured workspaces in ascending byte order; "E2EE freshness witnesses do not match
// configured workspaces" unless both maps hold the same, non-empty, set of ids.
WitnessResult<std::vector<std::string>> witnessed_workspace_ids(const WorkspaceKeyRings& workspace_keys,
                                                                const WitnessClients& witness_clients);

// caught_up: settled; run_again: more work (left by the reconciliation, requested meanwhile, or dirty
// rows waiting); work_pending: chunked values wait for their remaining chunks.
async::Task<WitnessResult<ReplicaPassOutcome>> e2ee_replica_service(CancelSignal cancel, WitnessClients witness_clients,
                                                                    SharedKeyRings workspace_keys, db_core::Db db,
                                                                    std::shared_ptr<E2eeSyncService> service);

// The pass as the replica loop's step.
ReplicaServiceStep e2ee_replica_service_step(db_core::Db db, std::weak_ptr<E2eeSyncService> service);

}  // namespace db_sync
