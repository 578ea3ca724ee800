#include "db-plugin/e2ee_full_resync.hpp"

#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-core/rezavoviv/members.hpp>
#include <db-core/rezavoviv/ops/schema.hpp>
#include <db-sync/e2ee_sync/replica_service.hpp>
#include <rezavoviv/api.hpp>

#include "db-plugin/rezavoviv_witness.hpp"

namespace db_plugin {

namespace {

namespace ops = db_core::rezavoviv_ops;

DbPluginError sync_error(rezavoviv::RezavovivError error) { return DbPluginError(RezavovivRuntimeError(std::move(error))); }
DbPluginError sync_error(db_core::Error error) { return sync_error(rezavoviv::RezavovivError(std::move(error))); }

DbResult<void> check_cancel(const db_sync::CancelSignal& cancel) {
  if (auto open = db_sync::witness_check_cancelled(cancel); !open) return std::unexpected(DbPluginError::io(open.error().message));
  return {};
}

// The savepoint opened by the clean-up of one table, until it is released or rolled back.
class CleanupSavepoint {
 public:
  explicit CleanupSavepoint(db_core::PooledConnection& conn) : conn_(conn) {}

  async::Task<DbResult<void>> open() {
    const auto begin = [](db_core::Connection& c) { return c.execute("SAVEPOINT rezavoviv_cleanup"); };
    auto opened = co_await conn_.run(begin);
    if (!opened) co_return std::unexpected(sync_error(std::move(opened.error())));
    open_ = true;
    co_return DbResult<void>{};
  }
  async::Task<DbResult<void>> release() {
    const auto end = [](db_core::Connection& c) { return c.execute("RELEASE rezavoviv_cleanup"); };
    auto released = co_await conn_.run(end);
    if (!released) co_return co_await fail(sync_error(std::move(released.error())));
    open_ = false;
    co_return DbResult<void>{};
  }
  // Rolls back and releases; the roll-back's own error replaces `cause` when it fails.
  async::Task<DbResult<void>> fail(DbPluginError cause) {
    if (!open_) co_return std::unexpected(std::move(cause));
    open_ = false;
    auto rolled = co_await ops::rezavoviv_cleanup_rollback(conn_);
    if (!rolled) co_return std::unexpected(sync_error(std::move(rolled.error())));
    co_return std::unexpected(std::move(cause));
  }

 private:
  db_core::PooledConnection& conn_;
  bool open_ = false;
};

async::Task<DbResult<std::optional<std::string>>> first_tracked_table(const db_core::Db& db) {
  for (const auto table : db_app::rezavoviv_synced_tables()) {
    auto conn = co_await db.acquire();
    if (!conn) co_return std::unexpected(sync_error(std::move(conn.error())));
    auto enabled = co_await ops::rezavoviv_ask_is_enabled(*conn, std::string(table));
    if (!enabled) co_return std::unexpected(sync_error(std::move(enabled.error())));
    if (*enabled) co_return std::optional<std::string>(std::string(table));
  }
  co_return std::optional<std::string>{};
}

// Phase 1: the plain tables retired from the sync extension.
async::Task<DbResult<void>> retire_tracked_tables(std::shared_ptr<DbRuntime> runtime, const db_sync::SharedKeyRings& rings,
                                                  const db_sync::CancelSignal& cancel) {
  const auto& db = runtime->db();
  auto* members = ops::sync_members(db);
  if (!members) co_return DbResult<void>{};  // no extension: nothing can be tracked
  if (auto open = check_cancel(cancel); !open) co_return open;
  auto tracked = co_await first_tracked_table(db);
  if (!tracked) co_return std::unexpected(std::move(tracked.error()));
  if (auto open = check_cancel(cancel); !open) co_return open;
  if (!*tracked) co_return DbResult<void>{};

  // Every pending local change sealed before the tracking goes.
  const auto seal = [&](db_core::Connection& conn) {
    return db_app::replica_publish_all(conn, *rings, [cancel] { return cancel.is_cancelled(); }, {}, {});
  };
  auto sealed = co_await db.run(seal);
  if (!sealed) co_return std::unexpected(DbPluginError::io(sealed.error().to_string()));
  if (auto open = check_cancel(cancel); !open) co_return open;

  auto gate = co_await runtime->data_access_gate().write();
  if (auto open = check_cancel(cancel); !open) co_return open;
  for (const auto table : db_app::rezavoviv_synced_tables()) {
    auto conn = co_await db.acquire();
    if (!conn) co_return std::unexpected(sync_error(std::move(conn.error())));
    auto enabled = co_await ops::rezavoviv_ask_is_enabled(*conn, std::string(table));
    if (!enabled) co_return std::unexpected(sync_error(std::move(enabled.error())));
    if (auto open = check_cancel(cancel); !open) co_return open;
    if (*enabled) {
      if (auto cleaned = co_await rezavoviv_cleanup_table(*conn, *members->interrupt_handle, std::string(table)); !cleaned)
        co_return cleaned;
    }
    if (auto open = check_cancel(cancel); !open) co_return open;
  }
  co_return DbResult<void>{};
}

}  // namespace

async::Task<DbResult<void>> rezavoviv_cleanup_table(db_core::PooledConnection& conn, ops::InterruptHandle& handle,
                                                    std::string table) {
  CleanupSavepoint savepoint(conn);
  if (auto opened = co_await savepoint.open(); !opened) co_return opened;
  auto armed = co_await handle.arm(conn);
  if (!armed) co_return co_await savepoint.fail(sync_error(std::move(armed.error())));
  const auto cleanup = [&table](db_core::Connection& c) { return rezavoviv::rezavoviv_cleanup(c, table); };
  auto cleaned = co_await conn.run(cleanup);
  auto disarmed = co_await handle.disarm(std::move(*armed), conn);
  if (!disarmed) co_return co_await savepoint.fail(sync_error(std::move(disarmed.error())));
  if (!cleaned) co_return co_await savepoint.fail(sync_error(std::move(cleaned.error())));
  co_return co_await savepoint.release();
}

async::Task<DbResult<void>> e2ee_full_resync(std::shared_ptr<DbRuntime> runtime, db_sync::WitnessClients witnesses,
                                             db_sync::SharedKeyRings rings, db_sync::CancelSignal cancel) {
  if (!rings) rings = std::make_shared<const db_sync::WorkspaceKeyRings>();
  auto ids = db_sync::witnessed_workspace_ids(*rings, witnesses);
  if (!ids) co_return std::unexpected(DbPluginError::io(ids.error().message));
  if (auto retired = co_await retire_tracked_tables(runtime, rings, cancel); !retired) co_return retired;
  if (auto open = check_cancel(cancel); !open) co_return open;
  for (const auto& id : *ids) {
    if (auto synced = co_await e2ee_witness_initialize(runtime, witnesses.at(id), rings, cancel); !synced) co_return synced;
    if (auto open = check_cancel(cancel); !open) co_return open;
  }
  co_return DbResult<void>{};
}

}  // namespace db_plugin
