#pragma once
// The runtime's view of its state record (db_core::rezavoviv_ops::RuntimeStateCell, the sync members'
// own when the extension is loaded), the hook slot of the encrypted sync layer, and the retry budget.
// The record's bookkeeping (each pass's outcome, the activity log) is the record's own operations.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db-app/rezavoviv_config.hpp"
#include "db-core/rezavoviv/hooks_slot.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "db-sync/e2ee_sync/hooks.hpp"
#include "rezavoviv-runtime/error.hpp"
#include "rezavoviv-runtime/records.hpp"

namespace rezavoviv_runtime {

using db_app::RezavovivRuntimeConfig;
using db_core::rezavoviv_ops::RezavovivRuntimeState;
using db_core::rezavoviv_ops::RuntimeStateCell;

// Runs `f` on the record under its mutex (never across a wait).
template <class F>
decltype(auto) with_state(RuntimeStateCell& cell, F&& f) {
  std::lock_guard lock(cell.mutex);
  return std::forward<F>(f)(cell.state);
}

// The slot of the encrypted sync layer's hooks: the handle's (SyncMembers::hooks, filled by
// rezavoviv_runtime_set_hooks), or the runtime's own without a handle.
using HookSlot = db_core::rezavoviv_ops::ReplicaHooksSlot;

// rezavoviv_runtime_cancel_requested: the pause query's answer (false with an empty slot).
bool rezavoviv_runtime_cancel_requested(const HookSlot& slot);
// rezavoviv_runtime_request_cancel: the hooks' cancel request, under the slot's lock (nothing with an
// empty slot).
void rezavoviv_runtime_request_cancel(const HookSlot& slot);

// The configured retry budget of a background pass: `max_retries` when given (a negative value as 0),
// else 3.
std::uint64_t configured_max_retries(const RezavovivRuntimeConfig& config);

// The refusal of the state record's operations as the runtime's error.
RezavovivRuntimeError runtime_refusal(db_core::rezavoviv_ops::RuntimeStateRefusal refusal);

}  // namespace rezavoviv_runtime
