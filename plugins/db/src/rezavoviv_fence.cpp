#include "db-plugin/rezavoviv_fence.hpp"

#include <base/log.hpp>

#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/runtime.hpp"
#include "rezavoviv-runtime/log_targets.hpp"

namespace db_plugin {

async::Task<void> fence_rezavoviv_worker(rezavoviv_runtime::RezavovivRuntime& runtime) {
  auto& members = runtime.members();
  auto operation = co_await members.outer_lock.lock();
  auto slot = co_await members.slot.lock.lock();
  if (!members.slot.connection) co_return;
  // Answered only once every command queued on the connection before it has run.
  if (auto fenced = co_await members.slot.connection->ping(); !fenced) {
    base::log::warn(rezavoviv_runtime::kRuntimeLog, "failed to fence the RezavOviv SQLite worker",
                    {{"error", fenced.error().to_string()}});
  }
  slot.release();
  operation.release();
}

async::Task<DbResult<void>> reconfigure_rezavoviv(std::shared_ptr<DbRuntime> runtime, RezavovivReconfiguration steps,
                                                  bool& started) {
  const auto check = [&] {
    return check_rezavoviv_configuration(*runtime, steps.expected_generation, steps.witness_cancellation);
  };
  if (auto current = check(); !current) co_return current;
  started = true;
  if (steps.stop_recovery) co_await steps.stop_recovery();
  if (runtime->e2ee_sync()->replica_is_active()) runtime->e2ee_sync()->replica_reset();
  if (auto current = check(); !current) co_return current;
  if (auto stopped = co_await runtime->rezavoviv()->stop(); !stopped)
    co_return std::unexpected(DbPluginError(std::move(stopped.error())));
  if (auto current = check(); !current) co_return current;
  if (steps.apply_replica) {
    if (auto applied = co_await steps.apply_replica(); !applied) co_return applied;
    if (auto current = check(); !current) co_return current;
  }
  if (!steps.configure_account) co_return DbResult<void>{};
  co_return co_await steps.configure_account();
}

}  // namespace db_plugin
