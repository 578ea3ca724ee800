#pragma once
// Small runtime helpers around encrypted sync that the commands and hooks call: waking the loop in
// charge, ending an activity, binding a witness client to a workspace, and reaching the workspace keys
// and the replica configuration of the runtime's encrypted-sync service. None runs a loop of its own.
#include <optional>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/client.hpp"
#include "e2ee/keys.hpp"

namespace db_plugin {

// Wakes the replica sync loop when the replica is active; otherwise the RezavOviv runtime's background
// loop (nothing when it does not run). Never fails or waits; wake-ups given while the loop is busy count
// as one more pass.
void nudge_sync(DbRuntime& runtime);

// Removes the (activity, key) pair; when it was registered and no activity is left, raises the
// activity change (waking whatever waited for the activities to end) and nudges sync. True only then.
bool finish_rezavoviv_activity(DbRuntime& runtime, std::string_view activity, std::string_view key);

// The client of another workspace: the last segment of the configured endpoint replaced by the id.
// "E2EE witness workspace is invalid" (an empty id, or one with "/", "?" or "#") and "E2EE witness
// endpoint is invalid" as I/O errors.
DbResult<db_sync::WitnessClient> witness_client_for_workspace(const db_sync::WitnessClient& client,
                                                             std::string_view workspace_id);

// The witness client of every workspace of the key rings: `configured` for its own workspace, one
// derived from it (witness_client_for_workspace) for each other one.
DbResult<db_sync::WitnessClients> witness_clients_for(const db_sync::WorkspaceKeyRings& rings,
                                                      const db_sync::WitnessClient& configured);

// Whether a refused claim of the local rows means the database belongs to another account (the
// configurations then answer "account_mismatch" instead of failing).
bool claim_means_another_account(const RezavovivBindingError& error);

// The service's current key of the workspace; none without a key ring or a key for it.
std::optional<e2ee::WorkspaceKey> workspace_key_for(const DbRuntime& runtime, std::string_view workspace_id);

// Derives the workspace's own key from the root secret into `rings` (replacing one there), makes the
// result the service's key map (a reconciliation requested) and requeues the records parked for a
// missing key. An encryption or database failure is an I/O error of its text.
async::Task<DbResult<void>> install_workspace_key(std::shared_ptr<DbRuntime> runtime, std::string workspace_id,
                                                  const e2ee::RecoveryKey& root_secret,
                                                  db_sync::WorkspaceKeyRings rings);

// The new replica configuration in the service with the replica active, and the replica loop woken.
void activate_replica_configuration(DbRuntime& runtime, db_sync::WitnessClients witness_clients);

}  // namespace db_plugin
