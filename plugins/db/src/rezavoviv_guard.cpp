#include "db-plugin/rezavoviv_guard.hpp"

namespace db_plugin {

std::uint64_t SuspensionGeneration::advance() {
  const auto next = value_.fetch_add(1) + 1;
  changed_.raise();
  return next;
}

async::Task<void> wait_for_generation_change(const SuspensionGeneration& generation, std::uint64_t expected) {
  for (;;) {
    auto armed = generation.changed().arm();
    if (generation.current() != expected) co_return;
    co_await armed.wait();
  }
}

std::uint64_t begin_rezavoviv_configuration(DbRuntime& runtime) { return runtime.suspension_generation().advance(); }

void invalidate_rezavoviv_configuration(DbRuntime& runtime) { (void)runtime.suspension_generation().advance(); }

std::uint64_t current_rezavoviv_generation(const DbRuntime& runtime) { return runtime.suspension_generation().current(); }

DbResult<void> check_rezavoviv_configuration(const DbRuntime& runtime, std::uint64_t expected,
                                             const CancelSignal& cancel) {
  if (current_rezavoviv_generation(runtime) != expected) {
    return std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
  }
  if (auto checked = db_sync::witness_check_cancelled(cancel); !checked) {
    return std::unexpected(DbPluginError::io(checked.error().message));
  }
  return {};
}

async::Task<DbResult<async::MutexGuard>> acquire_rezavoviv_control(std::shared_ptr<DbRuntime> runtime) {
  const auto deferred = [] { return std::unexpected(DbPluginError(DbPluginError::RezavovivActivityDeferred{})); };
  const auto& service = runtime->e2ee_sync();
  if (service->rezavoviv_activity_active()) co_return deferred();
  // The activity watcher arms before it reads, and comes first in the biased select: an activity that
  // begins while the lock is free still wins the wake-up in which both are ready.
  auto first = co_await async::select(db_sync::wait_for_rezavoviv_activity(service), runtime->control_lock().lock());
  if (first.index() == 0) co_return deferred();
  auto guard = std::get<1>(std::move(first));
  if (service->rezavoviv_activity_active()) {
    guard.release();
    co_return deferred();
  }
  co_return std::move(guard);
}

namespace detail {

GuardedOutcome<std::monostate> guarded_priority(const DbRuntime& runtime, std::uint64_t expected) {
  if (current_rezavoviv_generation(runtime) != expected) return GenerationChanged{};
  if (runtime.e2ee_sync()->rezavoviv_activity_active()) return ActivityDeferred{};
  return std::monostate{};
}

DbPluginError joined_work_error(const async::JoinError& error) { return DbPluginError::io(error.to_string()); }

}  // namespace detail
}  // namespace db_plugin
