#pragma once
// configure_e2ee_replica: the encrypted replica transport for the signed-in account. The account's
// data leaves and enters this device only as sealed records exchanged through the freshness witness.
//
// The command runs in the configuration frame (rezavoviv_configuration.hpp: the recovery key, the
// projection, the grants' key rings and the witness settings checked before anything changes; the
// control lock; the guarded run). Under the lock it checks the legacy-data gate and that the projection
// describes the account's own personal workspace, then runs `claim_local_rows_for_workspace`, which claims
// the local rows for the account, applies the projection, publishes the pending changes as sealed
// records, initialises (or joins) each workspace's witness log and puts the encrypted-sync service into
// active replica mode, after which its loop and the witness watcher keep the devices in step. A
// request refused before the work (its inputs, the legacy-data gate, the projection, an activity
// registered before it) changes nothing; any later outcome other than "configured" resets the
// service. In local-only mode there is no RezavOviv runtime to stop or reset; those steps are skipped.
#include <cstdint>
#include <memory>

#include "async/core.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/replica_configuration_progress.hpp"
#include "db-plugin/rezavoviv_configuration.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The configuration work, run under the control lock and raced by the configuration frame
// (rezavoviv_configuration.hpp): true when the binding refused to claim the local rows for the account
// (nothing after the claim was done), false when the service is in active replica mode. Stops at its
// checkpoints with "rezavoviv_configuration_cancelled" (generation moved on) or "E2EE witness request
// cancelled" (`cancel` set).
// `progress`, when given, follows its phases and counts.
async::Task<DbResult<bool>> claim_local_rows_for_workspace(std::shared_ptr<DbRuntime> runtime,
                                                           PreparedRezavovivConfiguration& prepared,
                                                           std::uint64_t generation, CancelSignal cancel,
                                                           ReplicaProgressReporter* progress = nullptr);

// The command: "configured" or "account_mismatch", or the first failure's text (kept under
// "configure_replica" in the configuration error slot, as every outcome after argument decoding is).
// Its progress goes to `progress` (the command sends it as kReplicaConfigurationProgressEvent).
async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_e2ee_replica(std::shared_ptr<DbRuntime> runtime,
                                                                                std::shared_ptr<E2eeSecrets> secrets,
                                                                                RezavovivConfigurationInputs inputs,
                                                                                ReplicaProgressSink progress = {});

}  // namespace db_plugin
