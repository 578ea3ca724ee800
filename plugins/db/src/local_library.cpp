#include <string>
#include <utility>

#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/library.hpp>
#include <db-core/rows.hpp>

#include "db-plugin/account_commands.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/rezavoviv_guard.hpp"

namespace db_plugin {
namespace {

using Kind = RezavovivBindingError::Kind;
using Step = std::expected<void, RezavovivBindingError>;

// The version of the migration that brought the local library tables: a database connected to a
// library another account owns is refused by builds without it.
constexpr std::string_view kRaiseSchemaFloor =
    "UPDATE _crvn_schema_compat SET min_supported_version = MAX(min_supported_version, 20260916043000) "
    "WHERE id = 0";

Step run_bound(db_core::Connection& conn, std::string_view sql, std::initializer_list<db_core::BoundValue> values) {
  auto stmt = db_core::prepare_bound(conn, sql, values);
  if (!stmt) return std::unexpected(RezavovivBindingError(std::move(stmt.error())));
  if (auto done = stmt->run(); !done) return std::unexpected(RezavovivBindingError(std::move(done.error())));
  return {};
}

std::expected<bool, RezavovivBindingError> is_shared_workspace(db_core::Connection& conn, const std::string& id) {
  auto stmt =
      db_core::prepare_bound(conn, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ? AND kind != 'personal')", {id});
  if (!stmt) return std::unexpected(RezavovivBindingError(std::move(stmt.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(RezavovivBindingError(std::move(row.error())));
  return stmt->column_int64(0) != 0;
}

// Every row of the library workspace queued for the account's workspace under its own id, except the
// library's placeholder person (id = the library workspace id), queued as the account's own person; a
// row already queued has its generation raised.
Step queue_library_rows(db_core::Connection& conn, std::string_view account, std::string_view library) {
  for (std::string_view table : db_app::rezavoviv_synced_tables()) {
    const std::string sql =
        "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) "
        "SELECT ?, ?, CASE WHEN ? = 'humans' AND id = ? THEN ? ELSE id END FROM " +
        std::string(table) +
        " WHERE workspace_id = ? "
        "ON CONFLICT(workspace_id, table_name, row_id) DO UPDATE SET generation = e2ee_dirty_rows.generation + 1";
    const std::string name(table);
    const std::string account_id(account), library_id(library);
    if (auto queued = run_bound(conn, sql, {account_id, name, name, library_id, account_id, library_id}); !queued)
      return queued;
  }
  return {};
}

Step connect(db_core::Connection& conn, const std::string& account, const std::string& expected_library) {
  return db_core::in_transaction(
      conn,
      [&]() -> Step {
        auto binding = db_app::rezavoviv_binding_read(conn);
        if (!binding) return std::unexpected(std::move(binding.error()));
        const std::string library = binding->workspace_id;
        if (library != expected_library) return std::unexpected(RezavovivBindingError(Kind::bound_to_different_account));
        auto shared = is_shared_workspace(conn, account);
        if (!shared) return std::unexpected(std::move(shared.error()));
        if (*shared) return std::unexpected(RezavovivBindingError(Kind::bound_to_different_account));
        if (binding->account_user_id) {
          if (auto kept = db_app::local_library_connection_write(conn, *binding->account_user_id, library); !kept)
            return kept;
        }
        if (account != library) {
          if (auto raised = run_bound(conn, kRaiseSchemaFloor, {}); !raised) return raised;
        }
        if (auto written = db_app::local_library_connection_write(conn, account, library); !written) return written;
        if (auto switched = db_app::local_library_switch(conn, account, library); !switched)
          return std::unexpected(std::move(switched.error()));
        return queue_library_rows(conn, account, library);
      },
      "BEGIN IMMEDIATE");
}

}  // namespace

async::Task<DbResult<void>> connect_local_library(std::shared_ptr<DbRuntime> runtime, std::string account_user_id,
                                                  std::string expected_library_workspace_id) {
  auto account = canonical_account_id(account_user_id);
  if (!account) co_return std::unexpected(DbPluginError::io("E2EE account ID is invalid"));
  if (auto suspended = co_await suspend_rezavoviv_runtime(runtime); !suspended)
    co_return std::unexpected(std::move(suspended.error()));
  auto control = co_await acquire_rezavoviv_control(runtime);
  if (!control) co_return std::unexpected(std::move(control.error()));
  auto gate = co_await runtime->data_access_gate().write();
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));
  auto valid = validate_workspace_id(*account);
  if (!valid) co_return std::unexpected(DbPluginError(std::move(valid.error())));
  auto connected = co_await runtime->db().run(
      [&](db_core::Connection& conn) { return connect(conn, *valid, expected_library_workspace_id); });
  if (!connected) co_return std::unexpected(DbPluginError(std::move(connected.error())));
  co_return DbResult<void>{};
}

}  // namespace db_plugin
