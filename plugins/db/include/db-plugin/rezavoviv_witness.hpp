#pragma once
// The witness step of the encrypted replica's configuration for one workspace, over libs/db-sync (one
// implementation with the replica loop's): where the workspace's log stands, this device's pending
// versions published (a new log initialised only from a device already holding encrypted state for
// the workspace), the log's events up to its end verified and stored, and after every page with events
// the hydration of received records into the plain tables, until nothing is left or only local changes
// hold records back.
#include <memory>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/replica_configuration_progress.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/client.hpp"

namespace db_plugin {

// With the ring of the client's workspace in `rings` (the configuration's key map): libs/db-sync's
// `witness_sync_run` with `e2ee_witness_hydrate` as the hydration, on the runtime's pool and under the
// service's checkpoints. Every failure is an I/O error of the witness layer's text ("E2EE witness
// request cancelled" once `cancel` is set; "E2EE freshness witnesses do not match configured
// workspaces" when `rings` has no ring for the workspace).
// `progress`, when given, follows the publication and the hydration's passes.
async::Task<DbResult<void>> e2ee_witness_initialize(std::shared_ptr<DbRuntime> runtime,
                                                    const db_sync::WitnessClient& client,
                                                    db_sync::SharedKeyRings rings, db_sync::CancelSignal cancel,
                                                    ReplicaProgressReporter* progress = nullptr);

}  // namespace db_plugin
