#pragma once
// The frame both sync configuration commands run in. Preparation, before anything is stopped, claimed
// or written: a new configuration generation, the account's recovery key, the projection checked, the
// shared workspaces' key grants opened into key rings, and the witness settings checked (https, or
// http to 127.0.0.1 and [::1] only: the bearer token must not travel in clear). Then the control lock
// (deferred by an activity), the command's body raced against a newer generation and a starting
// activity (`run_guarded_configuration`), and the outcome kept by `record_configuration_outcome`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/core.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_inputs.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/client.hpp"
#include "e2ee/keys.hpp"
#include "e2ee/records.hpp"

namespace db_plugin {

// The arguments both commands share (`workspaceId`, `e2eeWitness`, `workspaceProjection`,
// `workspaceKeyGrants`), as the bridge read them.
struct RezavovivConfigurationInputs {
  std::string workspace_id;  // the signed-in account's user id
  RezavovivE2eeWitness e2ee_witness;
  std::optional<RezavovivWorkspaceProjection> workspace_projection;
  std::vector<e2ee::RezavovivWorkspaceKeyGrant> workspace_key_grants;  // absent or null: none
};

// What the preparation found; the recovery key and the rings wipe their bytes when they go.
struct PreparedRezavovivConfiguration {
  std::string account_id;  // `workspaceId` as a canonical UUID
  e2ee::RecoveryKey recovery_key;
  std::set<std::string> shared_workspace_ids;
  db_sync::WorkspaceKeyRings keyring;  // one ring per shared workspace
  // The witness client of the workspace the endpoint names (`witness_workspace_id`).
  db_sync::WitnessClient witness;
  std::optional<RezavovivWorkspaceProjection> workspace_projection;
};

// The workspace the witness endpoint of the token configuration must name: the projection's personal
// workspace when there is a projection, else `workspaceId`.
std::string configuration_target_workspace(const RezavovivConfigurationInputs& inputs);

// The keys of the shared workspaces: every grant opened for `account_id` (e2ee's
// `open_workspace_key_grants`: "workspace E2EE grant targets an unavailable workspace", "workspace
// E2EE grant generations are invalid", "shared workspace E2EE key is unavailable", "shared workspace
// active E2EE key is unavailable", or the opening's encryption error), as I/O errors.
DbResult<db_sync::WorkspaceKeyRings> build_workspace_keyring(const e2ee::RecoveryKey& recovery_key,
                                                             std::string_view account_id,
                                                             const std::set<std::string>& shared_workspace_ids,
                                                             std::vector<e2ee::RezavovivWorkspaceKeyGrant> grants);

// The preparation, in order: the recovery key of `workspaceId` (its load errors; `missing_key_text`
// when none is stored), the projection's check ("workspace ID is invalid", "RezavOviv workspace
// projection is invalid"), the key rings, the witness settings against `witness_workspace_id`
// ("E2EE witness endpoint is invalid", "E2EE witness configuration is invalid"). Changes nothing.
async::Task<DbResult<PreparedRezavovivConfiguration>> prepare_rezavoviv_configuration(
    std::shared_ptr<E2eeSecrets> secrets, RezavovivConfigurationInputs inputs, std::string witness_workspace_id,
    std::string missing_key_text);

// The command's body, run under the control lock and raced; it calls `check_rezavoviv_configuration`
// with the generation and signal at its checkpoints.
using RezavovivConfigurationBody = std::function<async::Task<DbResult<RezavovivTokenConfigurationResult>>(
    PreparedRezavovivConfiguration& prepared, std::uint64_t generation, CancelSignal cancel)>;

// What tells the two commands apart in the frame.
struct RezavovivConfigurationFrame {
  std::string step;                  // "configure_replica" or "configure_token"
  std::string missing_key_text;      // the failure when no recovery key is stored
  std::string witness_workspace_id;  // the workspace the witness endpoint must name
};

// The whole frame: generation, preparation, the control lock, the race, the lock released, the
// outcome recorded under the frame's step (every failure after the arguments were read, the
// preparation's included). An abandoned body fails the command with "rezavoviv_configuration_cancelled"
// or "rezavoviv_activity_deferred" once it has returned.
async::Task<DbResult<RezavovivTokenConfigurationResult>> run_rezavoviv_configuration(
    std::shared_ptr<DbRuntime> runtime, std::shared_ptr<E2eeSecrets> secrets, RezavovivConfigurationFrame frame,
    RezavovivConfigurationInputs inputs, RezavovivConfigurationBody body);

}  // namespace db_plugin
