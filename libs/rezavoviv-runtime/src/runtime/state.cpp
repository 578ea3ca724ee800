#include "rezavoviv-runtime/state.hpp"

namespace rezavoviv_runtime {

void HookSlot::set(std::shared_ptr<db_sync::RezavovivReplicaHooks> hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

std::shared_ptr<db_sync::RezavovivReplicaHooks> HookSlot::get() const {
  std::lock_guard lock(mutex_);
  return hooks_;
}

bool HookSlot::cancel_requested() const {
  std::lock_guard lock(mutex_);
  return hooks_ && hooks_->should_defer();
}

void HookSlot::request_cancel() const {
  std::lock_guard lock(mutex_);
  if (hooks_) hooks_->reset();
}

RezavovivRuntimeError runtime_refusal(db_core::rezavoviv_ops::RuntimeStateRefusal refusal) {
  using db_core::rezavoviv_ops::RuntimeStateRefusal;
  switch (refusal) {
    case RuntimeStateRefusal::runtime_active:
      return RezavovivRuntimeError(RezavovivRuntimeError::Kind::runtime_active);
    case RuntimeStateRefusal::runtime_not_started:
      return RezavovivRuntimeError(RezavovivRuntimeError::Kind::not_started);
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
