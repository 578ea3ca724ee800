#include "db-plugin/rezavoviv_control.hpp"

#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/startup_sequence.hpp"

namespace db_plugin {

async::Task<DbResult<void>> suspend_rezavoviv_runtime(std::shared_ptr<DbRuntime> runtime) {
  invalidate_rezavoviv_configuration(*runtime);
  auto control = co_await runtime->control_lock().lock();
  runtime->e2ee_sync()->replica_reset();
  co_return DbResult<void>{};
}

async::Task<DbResult<void>> ensure_legacy_migration_ready(std::shared_ptr<DbRuntime> runtime) {
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return ready;
  auto migrated = co_await runtime->db().run([](db_core::Connection& conn) { return legacy_migration_ready(conn); });
  if (!migrated) co_return std::unexpected(DbPluginError(std::move(migrated.error())));
  if (!*migrated)
    co_return std::unexpected(DbPluginError::io("legacy data migration needs attention before RezavOviv can start"));
  co_return DbResult<void>{};
}

}  // namespace db_plugin
