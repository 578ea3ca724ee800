#include "db-plugin/rezavoviv_write_filter_step.hpp"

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

async::Task<DbResult<void>> rezavoviv_configure_write_filter(RecoveryCancellation cancel,
                                                             std::shared_ptr<DbRuntime> runtime,
                                                             RezavovivRuntimeConfig config) {
  if (auto go_on = rezavoviv_recovery_check_cancelled(cancel); !go_on) co_return go_on;
  const auto& rezavoviv = runtime->rezavoviv();
  // Connected without the background loop: the recovery's own steps send and receive until it resumes
  // the transport at its end, and a cycle running meanwhile would interleave with them.
  if (auto connected = co_await rezavoviv->configure_and_connect(std::move(config)); !connected)
    co_return std::unexpected(DbPluginError(std::move(connected.error())));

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
