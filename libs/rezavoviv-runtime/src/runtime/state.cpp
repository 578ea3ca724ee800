#include "rezavoviv-runtime/state.hpp"

namespace rezavoviv_runtime {

bool rezavoviv_runtime_cancel_requested(const HookSlot& slot) {
  return slot.with([](const db_core::rezavoviv_ops::ReplicaHooksPtr& hooks) { return hooks && hooks->should_defer(); });
}

void rezavoviv_runtime_request_cancel(const HookSlot& slot) {
  slot.with([](const db_core::rezavoviv_ops::ReplicaHooksPtr& hooks) {
    if (hooks) hooks->reset();
  });
}

RezavovivRuntimeError runtime_refusal(db_core::rezavoviv_ops::RuntimeStateRefusal refusal) {
  using db_core::rezavoviv_ops::RuntimeStateRefusal;
  switch (refusal) {
    case RuntimeStateRefusal::runtime_active:
      return RezavovivRuntimeError(RezavovivRuntimeError::Kind::runtime_active);
    case RuntimeStateRefusal::runtime_not_started:
      return RezavovivRuntimeError(RezavovivRuntimeError::Kind::not_started);
    case RuntimeStateRefusal::unsynced_table:
      return RezavovivRuntimeError(RezavovivRuntimeError::Kind::unsynced_table);
    case RuntimeStateRefusal::invalid_sync_interval:
      break;
  }
  return RezavovivRuntimeError(RezavovivRuntimeError::Kind::invalid_sync_interval);
}

std::uint64_t configured_max_retries(const RezavovivRuntimeConfig& config) {
  if (!config.max_retries) return 3;
  return *config.max_retries < 0 ? 0 : static_cast<std::uint64_t>(*config.max_retries);
}

}  // namespace rezavoviv_runtime
