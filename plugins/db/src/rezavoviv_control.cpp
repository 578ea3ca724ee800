#include "db-plugin/rezavoviv_control.hpp"

#include <base/log.hpp>

#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/runtime/recovery_control.hpp"
#include "db-plugin/startup_sequence.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

bool teardown_busy(const RezavovivRuntimeError& error) {
  return error.kind() == RezavovivRuntimeError::Kind::local_status_busy;
}

}  // namespace

async::Task<DbResult<void>> run_rezavoviv_stop_sequence(std::shared_ptr<DbRuntime> runtime, RezavovivStopKind kind) {
  const bool replica_carries_sync = runtime->e2ee_sync()->replica_is_active();
  invalidate_rezavoviv_configuration(*runtime);
  // No recovery step runs on past a stop: the task is ended and awaited before the runtime changes.
  co_await stop_rezavoviv_recovery_task(runtime);
  auto control = co_await runtime->control_lock().lock();
  if (!replica_carries_sync) {
    auto& rezavoviv = *runtime->rezavoviv();
    auto stopped = kind == RezavovivStopKind::stop ? co_await rezavoviv.stop() : co_await rezavoviv.suspend();
    if (!stopped) {
      if (kind != RezavovivStopKind::sign_out) co_return std::unexpected(DbPluginError(std::move(stopped.error())));
      // The account is gone: its keys and witness tokens must not outlive the sign-out, whatever the
      // teardown left behind.
      runtime->e2ee_sync()->replica_reset();
      if (!teardown_busy(stopped.error())) co_return std::unexpected(DbPluginError(std::move(stopped.error())));
      base::log::warn(kRuntimeLog, "RezavOviv pool teardown remains pending after account sign-out suspension");
      co_return DbResult<void>{};
    }
  }
  runtime->e2ee_sync()->replica_reset();
  co_return DbResult<void>{};
}

async::Task<DbResult<void>> ensure_legacy_migration_ready(std::shared_ptr<DbRuntime> runtime) {
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return ready;
  auto migrated = co_await runtime->db().run([](db_core::Connection& conn) { return legacy_migration_ready(conn); });
  if (!migrated) co_return std::unexpected(DbPluginError(std::move(migrated.error())));
  if (!*migrated) {
    (void)co_await runtime->rezavoviv()->suspend();
    co_return std::unexpected(DbPluginError::io("legacy data migration needs attention before RezavOviv can start"));
  }
  co_return DbResult<void>{};
}

}  // namespace db_plugin
