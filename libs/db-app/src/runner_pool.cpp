// The migrations run on a connection of the pool (the synchronous run is in runner.cpp, which builds
// without the pool and libs/async).
#include "db-app/runner.hpp"

namespace db_app {

async::Task<std::expected<void, AppMigrationError>> migrate_app_database(db_core::Db db,
                                                                         std::optional<ProgressReceiver> progress) {
  const bool sync_extension_enabled = db.sync_extension_enabled();
  auto conn = co_await db.acquire();
  if (!conn) co_return std::unexpected(AppMigrationError(conn.error()));
  const ProgressReceiver* receiver = progress ? &*progress : nullptr;
  co_return co_await conn->run([&](db_core::Connection& c) -> std::expected<void, AppMigrationError> {
    return run_app_migrations(c, sync_extension_enabled, receiver);
  });
}

}  // namespace db_app
