#pragma once
// The full-resync recovery's step that puts the write filter back after the runtime was logged out:
// the runtime started again, the local replica found empty, the filter installed on `e2ee_records`, its
// version recorded, and the extension found tracking nothing but `e2ee_records`. The stages run in
// order, each only after the one before succeeded; the first failure ends the step, and nothing an
// earlier stage did is undone. The cancellation source is consulted between stages only.
#include <atomic>
#include <memory>
#include <variant>

#include "async/cancel.hpp"
#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The recovery driver's plain stop flag, or a shared cancellation state.
using RecoveryCancellation = std::variant<const std::atomic<bool>*, async::CancelToken>;

// Success when not cancelled; "RezavOviv recovery cancelled" for the flag, "E2EE witness request
// cancelled" for the shared state.
DbResult<void> rezavoviv_recovery_check_cancelled(const RecoveryCancellation& cancel);

// The extension must track exactly `e2ee_records`: "RezavOviv recovery requires an initialized encrypted
// replica" without its table settings, "RezavOviv recovery can only discard e2ee_records; tracked
// tables: a, b" for any other set (names in order). Checks for cancellation before and after reading.
async::Task<DbResult<void>> rezavoviv_recovery_tables(RecoveryCancellation cancel, db_core::Db db);

// The step. `config` is stored in the runtime and the runtime started with it (the runtime's errors);
// a replica with any row of `e2ee_records` is refused with "RezavOviv recovery refused to reinstall a
// filter on a populated replica" before anything is installed. Leaves the runtime started.
async::Task<DbResult<void>> rezavoviv_configure_write_filter(RecoveryCancellation cancel,
                                                             std::shared_ptr<DbRuntime> runtime,
                                                             RezavovivRuntimeConfig config);

}  // namespace db_plugin
