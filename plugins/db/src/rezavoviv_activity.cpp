#include "db-plugin/rezavoviv_activity.hpp"

#include <chrono>

#include <base/log.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/rezavoviv_fence.hpp"
#include "db-plugin/rezavoviv_inputs.hpp"
#include "db-plugin/rezavoviv_locks.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

// Local-only mode's fence: the replica run current when the drain began has ended (the registration
// preempts it; it stops at its next cancel point).
async::Task<void> replica_run_fence(std::shared_ptr<const db_sync::E2eeSyncService> service) {
  const auto running = service->current_run_id();
  if (!running) co_return;
  for (;;) {
    auto armed = service->replica_run_ended().arm();
    if (service->current_run_id() != running) co_return;
    co_await armed.wait();
  }
}

// The replica run ended, then the RezavOviv runtime's sync worker fenced.
async::Task<void> sync_fences(std::shared_ptr<DbRuntime> runtime) {
  co_await replica_run_fence(runtime->e2ee_sync());
  co_await fence_rezavoviv_worker(*runtime->rezavoviv());
}

// The worker fenced, then a control operation holding the lock finished (taken and let go at once),
// both by `deadline`.
async::Task<bool> drain_in_flight_sync(std::shared_ptr<DbRuntime> runtime, async::TimePoint deadline) {
  auto fenced = co_await drain_rezavoviv_operation(runtime->rezavoviv_locks(), sync_fences(runtime), deadline);
  if (!fenced) co_return false;
  auto control = co_await async::select(runtime->control_lock().lock(), async::sleep_until(deadline));
  if (control.index() == 1) co_return false;
  std::get<0>(control).release();
  co_return true;
}

DbPluginError ended_while_draining() {
  return DbPluginError::io("RezavOviv activity ended before synchronization became idle");
}

}  // namespace

async::Task<DbResult<void>> begin_rezavoviv_activity(std::shared_ptr<DbRuntime> runtime, std::string activity,
                                                     std::string key) {
  const auto limit = activity_drain_timeout(activity);
  auto name = validate_activity_identifier("activity", activity);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto id = validate_activity_identifier("key", key);
  if (!id) co_return std::unexpected(std::move(id.error()));

  auto serialised = co_await runtime->activity_lock().lock();
  const auto& service = runtime->e2ee_sync();
  if (service->rezavoviv_activity_is_registered(*name, *id)) co_return DbResult<void>{};
  service->register_rezavoviv_activity(*name, *id);

  const auto drained = co_await drain_in_flight_sync(runtime, async::Clock::global().now() + limit);
  const bool registered = service->rezavoviv_activity_is_registered(*name, *id);
  if (drained) {
    if (!registered) co_return std::unexpected(ended_while_draining());
    co_return DbResult<void>{};
  }
  if (!registered) co_return std::unexpected(ended_while_draining());
  (void)finish_rezavoviv_activity(*runtime, *name, *id);
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  base::log::error(kCommandsLog, "RezavOviv activity could not drain the in-flight operation",
                   {{"activity", *name}, {"key", *id}, {"timeout_ms", static_cast<std::int64_t>(timeout_ms)}});
  co_return std::unexpected(DbPluginError(DbPluginError::RezavovivActivityDrainTimeout{}));
}

DbResult<void> end_rezavoviv_activity(DbRuntime& runtime, std::string_view activity, std::string_view key) {
  auto name = validate_activity_identifier("activity", activity);
  if (!name) return std::unexpected(std::move(name.error()));
  auto id = validate_activity_identifier("key", key);
  if (!id) return std::unexpected(std::move(id.error()));
  (void)finish_rezavoviv_activity(runtime, *name, *id);
  return {};
}

}  // namespace db_plugin
