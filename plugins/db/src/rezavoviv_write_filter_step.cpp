#include "db-plugin/rezavoviv_write_filter_step.hpp"

#include <string>
#include <vector>

#include "db-app/rezavoviv/recovery_store.hpp"
#include "db-core/rezavoviv/ops/write_filter.hpp"

namespace db_plugin {

namespace {

// The version record's failure is a failed statement or pool: shown as the data layer's database error.
DbPluginError record_error(rezavoviv::RezavovivError error) {
  if (const auto* database = std::get_if<rezavoviv::RezavovivError::Database>(&error.value()))
    return RezavovivBindingError(database->error);
  return RezavovivRuntimeError(std::move(error));
}

}  // namespace

DbResult<void> rezavoviv_recovery_check_cancelled(const RecoveryCancellation& cancel) {
  if (const auto* flag = std::get_if<const std::atomic<bool>*>(&cancel)) {
    if (*flag != nullptr && (*flag)->load()) return std::unexpected(DbPluginError::io("RezavOviv recovery cancelled"));
    return {};
  }
  if (std::get<async::CancelToken>(cancel).is_cancelled())
    return std::unexpected(DbPluginError::io("E2EE witness request cancelled"));
  return {};
}

async::Task<DbResult<void>> rezavoviv_recovery_tables(RecoveryCancellation cancel, db_core::Db db) {
  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  // None: the extension's table settings do not exist.
  auto list = [](db_core::Connection& conn) -> std::expected<std::optional<std::vector<std::string>>, db_core::Error> {
    auto exists = conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'rezavoviv_table_settings')");
    if (!exists) return std::unexpected(exists.error());
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || exists->column_int64(0) == 0) return std::nullopt;
    auto names = conn.prepare("SELECT DISTINCT tbl_name FROM rezavoviv_table_settings ORDER BY tbl_name");
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> tables;
    for (;;) {
      auto next = names->step();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      tables.push_back(names->column_text(0));
    }
    return tables;
  };
  auto tables = co_await db.run(std::move(list));
  if (!tables) co_return std::unexpected(DbPluginError(std::move(tables.error())));
  if (!*tables) co_return std::unexpected(DbPluginError::io("RezavOviv recovery requires an initialized encrypted replica"));
  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  const auto& names = **tables;
  if (names.size() == 1 && names.front() == db_core::rezavoviv_ops::kWriteFilterTable) co_return DbResult<void>{};
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
  co_return std::unexpected(DbPluginError::io("RezavOviv recovery can only discard " +
                                              std::string(db_core::rezavoviv_ops::kWriteFilterTable) +
                                              "; tracked tables: " + joined));
}

async::Task<DbResult<void>> rezavoviv_configure_write_filter(RecoveryCancellation cancel,
                                                             std::shared_ptr<DbRuntime> runtime,
                                                             RezavovivRuntimeConfig config) {
  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  const auto& rezavoviv = runtime->rezavoviv();
  if (auto stored = co_await rezavoviv->configure(std::move(config)); !stored)
    co_return std::unexpected(DbPluginError(std::move(stored.error())));
  if (auto started = co_await rezavoviv->start(); !started)
    co_return std::unexpected(DbPluginError(std::move(started.error())));

  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  auto emptiness = [](db_core::Connection& conn) -> DbResult<bool> {
    auto empty = db_app::rezavoviv_replica_is_empty(conn);
    if (!empty) return std::unexpected(DbPluginError(std::move(empty.error())));
    return *empty;
  };
  auto empty = co_await runtime->db().run(std::move(emptiness));
  if (!empty) co_return std::unexpected(std::move(empty.error()));
  if (!*empty)
    co_return std::unexpected(DbPluginError::io("RezavOviv recovery refused to reinstall a filter on a populated replica"));

  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  if (auto installed = co_await db_core::rezavoviv_ops::rezavoviv_install_write_filter(runtime->db()); !installed)
    co_return std::unexpected(DbPluginError(RezavovivRuntimeError(std::move(installed.error()))));

  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  if (auto recorded = co_await db_core::rezavoviv_ops::rezavoviv_record_write_filter_version(runtime->db()); !recorded)
    co_return std::unexpected(record_error(std::move(recorded.error())));

  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  co_return co_await rezavoviv_recovery_tables(std::move(cancel), runtime->db());
}

}  // namespace db_plugin
