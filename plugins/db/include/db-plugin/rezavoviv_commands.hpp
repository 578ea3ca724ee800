#pragma once
// The front end's cloud-sync commands over the RezavOviv runtime (libs/rezavoviv-runtime) and the
// encrypted-sync service: configure, start, stop, sync now, the status, and the three suspensions.
// While the encrypted replica carries sync (`configure_e2ee_replica`), the status reports the replica
// loop, sync now wakes it, and stop and the suspensions reset the service without touching the runtime.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The control lock (refused while an activity is registered), the legacy-data gate, `configJson` read
// strictly, then stored in the idle runtime. The outcome is recorded under "configure".
async::Task<DbResult<void>> configure_rezavoviv(std::shared_ptr<DbRuntime> runtime, std::string config_json);

// The control lock and the legacy-data gate; a reconciliation requested; in replica mode the replica
// loop woken instead of a start. The outcome is recorded under "start".
async::Task<DbResult<void>> start_rezavoviv(std::shared_ptr<DbRuntime> runtime);

// The legacy-data gate; in replica mode the replica loop woken and {} answered at once; otherwise one
// manual pass, answered as its NetworkResult ({} when nothing ran).
async::Task<DbResult<nlohmann::json>> sync_rezavoviv_now(std::shared_ptr<DbRuntime> runtime);

// The status object: the runtime's 13 members (or, in replica mode, the replica loop's record) with
// `configuration_error`, `activity_paused`, `deferred_for_capture` and, when the database is reachable
// within 10 ms and no activity runs, the `recovery_` members. Never waits for a lock.
async::Task<DbResult<nlohmann::json>> get_rezavoviv_status(std::shared_ptr<DbRuntime> runtime);

}  // namespace db_plugin
