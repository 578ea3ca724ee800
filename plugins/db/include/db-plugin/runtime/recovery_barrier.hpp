#pragma once
// The full-resync recovery's phases around the snapshot barrier once it is inserted: its confirmation
// (pending changes sent until the server confirms them, the barrier required to be still in place) and
// its clean-up (the barrier deleted, then its deletion sent until the server confirms it). Both are
// reached through run_rezavoviv_recovery_step, which has taken the recovery lock and checked the state.
#include <atomic>
#include <memory>

#include "async/core.hpp"
#include "db-app/rezavoviv/recovery.hpp"
#include "db-core/db.hpp"
#include "db-core/rezavoviv/ops/recovery.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "e2ee/keys.hpp"

namespace db_plugin {

// Confirmed: nothing local is left that the server has not confirmed. Sent: a send (or a reconciliation
// with what the server already held) made progress. Unconfirmed: not confirmed yet, no progress, gaps or
// failures reported, or the flag set while changes were pending.
enum class PayloadBoundsOutcome { Confirmed, Sent, Unconfirmed };

// One send of the pending outbound payload within the send limits. A payload past them (or not
// complete) is refused with "RezavOviv pending payload is not safely bounded (<chunks> chunks, <rows>
// rows, <bytes> bytes)" and nothing is sent. The send stops at the flag or the runtime's pause request;
// the operations' failures are RezavOviv runtime errors. A null flag is never set.
// A locked RezavOviv operation's failure as the recovery reports it: the runtime's refusal, or the
// extension's error, as RezavOviv runtime errors.
DbPluginError locked_sync_error(const db_core::rezavoviv_ops::LockedSyncError& error);

async::Task<DbResult<PayloadBoundsOutcome>> rezavoviv_check_payload_bounds(
    db_core::Db db, std::shared_ptr<const std::atomic<bool>> cancelled);

// need_barrier_confirm: Waiting until the send is confirmed (Advanced for a send that made progress),
// then the barrier required in place ("RezavOviv recovery barrier disappeared before send
// confirmation") and the phase moved to need_clean_receive, the receive-started mark cleared.
async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_barrier_confirm(const RecoveryStepContext& context,
                                                                              const db_app::RezavovivRecoveryState& state,
                                                                              const e2ee::WorkspaceKey& key);

// need_barrier_cleanup: the send confirmed as above; a barrier still in place is deleted (Advanced, the
// phase kept, so the next step sends the deletion); once it is gone and confirmed, the phase moves to
// need_transport_resume. A row under the barrier id that is not this state's is left alone: "RezavOviv
// recovery state changed unexpectedly".
async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_barrier_cleanup(const RecoveryStepContext& context,
                                                                              const db_app::RezavovivRecoveryState& state,
                                                                              const e2ee::WorkspaceKey& key);

}  // namespace db_plugin
