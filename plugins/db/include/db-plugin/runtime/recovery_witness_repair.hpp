#pragma once
// The witness repair of a full-resync recovery: after the clean receive, one step brings the replica
// to rest against the freshness witness. It sends what is pending until the server confirms it,
// refreshes the witness tables and publishes this device's queued versions (once per activity
// generation), applies one page of received records, repairs one page of records against the witness,
// and publishes one page of dirty rows. The phase moves on to the barrier clean-up only in a step that
// found nothing to apply, repair or publish, nothing pending at the witness and every local change
// confirmed by the server.
//
// The batch and repaired counts live in the run's RecoveryWitnessProgress, so they add up over the
// steps of one stay in the phase and are reported when it ends. Three info events
// (`db_plugin::recovery`, `phase` "witness_repair"): "RezavOviv recovery refreshed encrypted witness",
// "RezavOviv recovery repaired encrypted records" (for the first batch, every 16th and the last) and
// "RezavOviv recovery finished encrypted witness repair".
#include <cstdint>

#include "async/core.hpp"
#include "db-app/rezavoviv/recovery_store.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "e2ee/keys.hpp"

namespace db_plugin {

// One step of need_witness_repair, for a step that already holds the recovery lock and has checked
// the stored state. Witness and replica errors end it as I/O errors with their own texts; the send's
// errors as they are.
async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_witness_repair(const RecoveryStepContext& context,
                                                                             const db_app::RezavovivRecoveryState& state,
                                                                             const e2ee::WorkspaceKey& key);

// Whether a repair batch is reported: the first, every 16th, and the one that left nothing more.
bool recovery_repair_batch_reported(std::uint64_t batch, bool more);

}  // namespace db_plugin
