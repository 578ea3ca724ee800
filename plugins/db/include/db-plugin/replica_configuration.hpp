#pragma once
// configure_e2ee_replica: the encrypted replica transport for the signed-in account. The account's
// data leaves and enters this device only as sealed records exchanged through the freshness witness.
//
// The command prepares (a new suspension generation, the account's recovery key from the secure store,
// the shared workspaces' key rings opened from the grants), takes the RezavOviv control lock, checks the
// legacy-data gate, the projection and the witness settings, and then runs the configuration work
// `claim_local_rows_for_workspace` guarded by the generation and the activity watchers. The work claims
// the local rows for the account, applies the projection, publishes the pending changes as sealed
// records, initialises (or joins) each workspace's witness log and puts the encrypted-sync service into
// active replica mode, after which its loop and the witness watcher keep the devices in step. Any
// outcome other than "configured" resets the service. In local-only mode there is no RezavOviv runtime
// to stop or reset; those steps are skipped.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <db-app/rezavoviv/recovery.hpp>
#include <db-sync/witness/client.hpp>
#include <e2ee/keys.hpp>
#include <e2ee/records.hpp>

#include "async/cancel.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_configuration_records.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The command's arguments as the front end gives them (absent grants: none).
struct ReplicaConfigurationRequest {
  std::string workspace_id;
  db_sync::RezavovivE2eeWitness witness;
  std::optional<db_app::RezavovivWorkspaceProjection> projection;
  std::vector<e2ee::RezavovivWorkspaceKeyGrant> grants;
};

// What the configuration work is given: everything checked before it runs.
struct ReplicaConfigurationWork {
  std::string workspace_id;  // canonical account id, the configured workspace
  db_sync::WitnessClient witness;
  std::optional<db_app::RezavovivWorkspaceProjection> projection;
  e2ee::RecoveryKey root_secret;
  db_sync::WorkspaceKeyRings shared_rings;
};

// The configuration work: true when the binding refused to claim the local rows for the workspace
// (nothing after the claim was done), false when the service is in active replica mode. Stops at its
// checkpoints with "rezavoviv_configuration_cancelled" (generation moved on) or "E2EE witness request
// cancelled" (`cancel` set).
async::Task<DbResult<bool>> claim_local_rows_for_workspace(std::shared_ptr<DbRuntime> runtime,
                                                           ReplicaConfigurationWork work, std::uint64_t generation,
                                                           async::CancelToken cancel);

// The command: "configured" or "account_mismatch", or the first failure's text (logged with step
// "configure_replica" in the configuration error slot, as every outcome after argument decoding is).
async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_e2ee_replica(std::shared_ptr<DbRuntime> runtime,
                                                                                std::shared_ptr<E2eeSecrets> secrets,
                                                                                ReplicaConfigurationRequest request);

}  // namespace db_plugin
