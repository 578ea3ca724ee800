#include "db-core/rezavoviv/ops/schema.hpp"

#include "rezavoviv/api.hpp"

namespace db_core::rezavoviv_ops {

using ::rezavoviv::RezavovivError;

async::Task<Result<void>> rezavoviv_init_table(PooledConnection& conn,
                                               std::vector<::rezavoviv::RezavovivTableSpec> tables,
                                               InterruptHandle& handle) {
  for (const auto& spec : tables) {
    if (!spec.enabled) continue;
    auto done = co_await run_armed(handle, conn, [&](Connection& c) -> Result<void> {
      std::optional<std::string_view> algorithm;
      if (spec.crdt_algo) algorithm = *spec.crdt_algo;
      return ::rezavoviv::rezavoviv_init(c, spec.table_name, algorithm, spec.init_flags);
    });
    if (!done) co_return done;
  }
  co_return Result<void>{};
}

async::Task<Result<bool>> rezavoviv_ask_is_enabled(PooledConnection& conn, std::string table) {
  co_return co_await conn.run([&](Connection& c) { return ::rezavoviv::rezavoviv_is_enabled(c, table); });
}

async::Task<Result<void>> rezavoviv_call_begin_alter(PooledConnection& conn, std::string table) {
  co_return co_await conn.run([&](Connection& c) { return ::rezavoviv::rezavoviv_begin_alter(c, table); });
}

async::Task<Result<void>> rezavoviv_call_commit_alter(PooledConnection& conn, std::string table) {
  co_return co_await conn.run([&](Connection& c) { return ::rezavoviv::rezavoviv_commit_alter(c, table); });
}

Result<bool> has_local_changes(Connection& conn) {
  auto statement = conn.prepare_cached(
      "SELECT EXISTS ( SELECT 1 FROM rezavoviv_changes WHERE site_id = ( SELECT site_id FROM rezavoviv_site_id "
      "WHERE rowid = 0 ) AND db_version > COALESCE( ( SELECT CAST(value AS INTEGER) FROM rezavoviv_settings "
      "WHERE key = 'send_dbversion' ), 0 ) LIMIT 1 )");
  if (!statement) return std::unexpected(RezavovivError(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(RezavovivError(row.error()));
  if (!*row) return std::unexpected(RezavovivError(Error::row_not_found()));
  return statement->column_int64(0) != 0;
}

async::Task<Result<bool>> rezavoviv_has_local_changes(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) { return has_local_changes(c); });
}

async::Task<Result<void>> rezavoviv_cleanup_rollback(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) -> Result<void> {
    if (auto done = c.execute("ROLLBACK TO rezavoviv_cleanup; RELEASE rezavoviv_cleanup"); !done)
      return std::unexpected(RezavovivError(done.error()));
    return {};
  });
}

}  // namespace db_core::rezavoviv_ops
