#include "db-plugin/runtime/recovery.hpp"

#include <db-app/rezavoviv/recovery_store.hpp>
#include <db-app/rezavoviv/resync_start.hpp>
#include <db-app/table_specs.hpp>

namespace db_plugin {

namespace {

DbPluginError binding_error(db_app::RezavovivStateError error) { return DbPluginError(std::move(error)); }

}  // namespace

DbResult<void> RecoveryCancellation::check() const {
  if (const auto* flag = std::get_if<std::shared_ptr<const std::atomic<bool>>>(&source_)) {
    if (*flag && (*flag)->load()) return std::unexpected(DbPluginError::io("RezavOviv recovery cancelled"));
    return {};
  }
  if (auto open = db_sync::witness_check_cancelled(std::get<db_sync::CancelSignal>(source_)); !open)
    return std::unexpected(DbPluginError::io(open.error().message));
  return {};
}

async::Task<DbResult<void>> rezavoviv_recovery_tables(RecoveryCancellation cancel, db_core::Db db) {
  if (auto open = cancel.check(); !open) co_return open;
  const auto settings_exist = [](db_core::Connection& conn) -> std::expected<bool, db_core::Error> {
    auto stmt = conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'rezavoviv_table_settings')");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->column_int64(0) != 0;
  };
  auto exists = co_await db.run(settings_exist);
  if (!exists) co_return std::unexpected(DbPluginError(std::move(exists.error())));
  if (auto open = cancel.check(); !open) co_return open;
  if (!*exists) co_return std::unexpected(DbPluginError::io("RezavOviv recovery requires an initialized encrypted replica"));

  const auto tracked_names = [](db_core::Connection& conn) -> std::expected<std::vector<std::string>, db_core::Error> {
    auto stmt = conn.prepare("SELECT DISTINCT tbl_name FROM rezavoviv_table_settings ORDER BY tbl_name");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::string> names;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return names;
      names.push_back(stmt->column_text(0));
    }
  };
  auto names = co_await db.run(tracked_names);
  if (!names) co_return std::unexpected(DbPluginError(std::move(names.error())));
  if (auto open = cancel.check(); !open) co_return open;
  if (names->size() == 1 && names->front() == "e2ee_records") co_return DbResult<void>{};
  std::string listed;
  for (const auto& name : *names) listed += (listed.empty() ? "" : ", ") + name;
  co_return std::unexpected(
      DbPluginError::io("RezavOviv recovery can only discard e2ee_records; tracked tables: " + listed));
}

async::Task<DbResult<bool>> rezavoviv_write_filter_current(db_core::Db db, std::string workspace_id) {
  const auto list_current = [&](db_core::Connection& conn) {
    return db_app::rezavoviv_writable_list_current(conn, workspace_id);
  };
  auto listed = co_await db.run(list_current);
  if (!listed) co_return std::unexpected(binding_error(std::move(listed.error())));
  if (!*listed) co_return false;
  const auto installed = [](db_core::Connection& conn) {
    return db_app::rezavoviv_write_filter_installed(conn, db_app::rezavoviv_table_specs());
  };
  auto filtered = co_await db.run(installed);
  if (!filtered) co_return std::unexpected(DbPluginError(std::move(filtered.error())));
  co_return *filtered;
}

async::Task<DbResult<std::string>> rezavoviv_outbox_recovery_begin(db_core::Db db, RecoveryCancellation cancel,
                                                                   std::string account_user_id,
                                                                   std::string workspace_id,
                                                                   e2ee::WorkspaceKey workspace_key) {
  if (auto open = cancel.check(); !open) co_return std::unexpected(std::move(open.error()));
  if (auto tables = co_await rezavoviv_recovery_tables(cancel, db); !tables)
    co_return std::unexpected(std::move(tables.error()));
  if (auto open = cancel.check(); !open) co_return std::unexpected(std::move(open.error()));
  const auto mark = [&](db_core::Connection& conn) {
    return db_app::rezavoviv_full_resync_mark_pending(conn, account_user_id, workspace_id);
  };
  auto generation = co_await db.run(mark);
  if (!generation) co_return std::unexpected(binding_error(std::move(generation.error())));
  if (auto open = cancel.check(); !open) co_return std::unexpected(std::move(open.error()));
  const auto begin = [&](db_core::Connection& conn) {
    return db_app::rezavoviv_recovery_state_begin(conn, *generation, account_user_id, workspace_id, workspace_key);
  };
  auto state = co_await db.run(begin);
  if (!state) co_return std::unexpected(binding_error(std::move(state.error())));
  if (auto open = cancel.check(); !open) co_return std::unexpected(std::move(open.error()));
  co_return std::move(*generation);
}

}  // namespace db_plugin
