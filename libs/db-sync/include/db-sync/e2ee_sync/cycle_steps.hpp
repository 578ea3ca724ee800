#pragma once
// The encrypted layer's work inside each RezavOviv cycle, the steps the replica hooks run.
//
// Before the send (`e2ee_pre_sync_encrypt`): while a full resync hydrates a clean snapshot the send is
// held back (receive_only, nothing else done); otherwise every workspace's witness tables are brought
// up to date (each page with events files a reconciliation request), up to 64 dirty rows are sealed
// into `e2ee_records` for the cycle to send, and each workspace's pending witness events are
// published and its tables refreshed again.
//
// After the receive (`e2ee_post_sync_decrypt`): every workspace is refreshed, then, when a
// reconciliation is due, one bounded reconciliation pass runs (repairing from the witness only when
// the receive was a complete, clean snapshot); the answer is whether more work waits for a later cycle.
//
// Workspaces are handled one at a time in byte order of their ids. A workspace whose witness work
// fails is skipped for the rest of the run while the others go on, so one workspace's witness never
// holds back the others' sealing, sending or applying. The pre-sync run still proceeds (the cycle
// sends what was sealed) and hands its failures on; the post-sync run adds its own and, after its
// pass, fails with "E2EE witness workspace <id> failed: <error>" for each (joined by "; "), which the
// cycle records as its error. A cancellation ends a run at once.
#include <memory>
#include <optional>

#include <async/core.hpp>
#include <db-app/sync_results.hpp>
#include <db-core/db.hpp>

#include "db-sync/e2ee_sync/hooks.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/e2ee_sync/workspace_failures.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

struct PreSyncResult {
  BeforeSendOutcome outcome = BeforeSendOutcome::proceed;  // proceed or receive_only
  WitnessWorkspaceFailures failures;                       // the workspaces skipped in this run
  std::uint64_t encrypted_fields = 0;
};

// "E2EE freshness witnesses do not match configured workspaces" for mismatched or empty maps;
// "failed to inspect RezavOviv full resync state: ..." for an unreadable marker; "E2EE pre-sync
// encryption failed: ..." when sealing fails; the cancelled error at its checks.
async::Task<WitnessResult<PreSyncResult>> e2ee_pre_sync_encrypt(CancelSignal cancel, SharedKeyRings workspace_keys,
                                                                WitnessClients witness_clients, db_core::Db db,
                                                                std::shared_ptr<E2eeSyncService> service);

// Whether a follow-up cycle is due. Besides the workspace failures (`carried` first): "failed to
// inspect RezavOviv full resync state: ...", "E2EE post-sync decryption failed: ..." (the pass;
// `reconciled_epoch` then stays), "failed to inspect pending E2EE replica changes: ...".
async::Task<WitnessResult<bool>> e2ee_post_sync_decrypt(CancelSignal cancel, SharedKeyRings workspace_keys,
                                                        WitnessClients witness_clients, db_core::Db db,
                                                        std::shared_ptr<E2eeSyncService> service,
                                                        std::optional<db_app::NetworkReceiveResult> receive,
                                                        WitnessWorkspaceFailures carried = {});

// The two runs as the hooks' steps, holding the service weakly (a service already gone makes both
// pass through). The pre-sync step's workspace failures reach the next post-sync step.
struct E2eeCycleSteps {
  PreSyncStep pre_sync;
  PostSyncStep post_sync;
};
E2eeCycleSteps e2ee_cycle_steps(std::weak_ptr<E2eeSyncService> service);

// The hooks the RezavOviv runtime is given: `E2eeReplicaHooks` over the service and these steps.
std::shared_ptr<E2eeReplicaHooks> e2ee_replica_hooks(std::shared_ptr<E2eeSyncService> service);

}  // namespace db_sync
