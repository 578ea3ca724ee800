#pragma once
// The full-resync recovery's step that puts the write filter back after the runtime was logged out:
// the runtime connected again (its background loop left stopped), the local replica found empty, the
// filter installed on `e2ee_records`, its version recorded, and the extension found tracking nothing but `e2ee_records`. The stages run in
// order, each only after the one before succeeded; the first failure ends the step, and nothing an
// earlier stage did is undone. The cancellation source (`RecoveryCancellation`, with the tracked-table guard in
// runtime/recovery.hpp) is consulted between stages only.
#include <memory>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "db-plugin/runtime/recovery.hpp"

namespace db_plugin {

// The step. `config` is stored in the runtime and its network brought up with it, the background loop
// not started (the runtime's errors, "rezavoviv runtime is active; ..." while the loop runs);
// a replica with any row of `e2ee_records` is refused with "RezavOviv recovery refused to reinstall a
// filter on a populated replica" before anything is installed. Leaves the runtime connected.
async::Task<DbResult<void>> rezavoviv_configure_write_filter(RecoveryCancellation cancel,
                                                             std::shared_ptr<DbRuntime> runtime,
                                                             RezavovivRuntimeConfig config);

}  // namespace db_plugin
