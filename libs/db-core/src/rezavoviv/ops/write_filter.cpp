#include "db-core/rezavoviv/ops/write_filter.hpp"

#include "db-core/rezavoviv/ops/session.hpp"
#include "db-core/rows.hpp"
#include "rezavoviv/api.hpp"

namespace db_core::rezavoviv_ops {

async::Task<Result<void>> rezavoviv_install_write_filter(Db db) {
  co_return co_await with_sync_connection(db, [](Connection& c) {
    return ::rezavoviv::rezavoviv_set_filter(c, kWriteFilterTable, kWriteFilterExpression);
  });
}

async::Task<Result<void>> rezavoviv_record_write_filter_version(Db db) {
  co_return co_await db.run([](Connection& c) -> Result<void> {
    auto statement = prepare_bound(
        c,
        "INSERT INTO sync_state (id, value_json) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET value_json = "
        "excluded.value_json, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
        {std::string("rezavoviv_write_filter_version"), "\"" + std::string(kWriteFilterVersion) + "\""});
    if (!statement) return std::unexpected(::rezavoviv::RezavovivError(statement.error()));
    if (auto done = statement->run(); !done) return std::unexpected(::rezavoviv::RezavovivError(done.error()));
    return {};
  });
}

}  // namespace db_core::rezavoviv_ops
