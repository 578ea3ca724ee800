#include "db-reactive/query_run.hpp"

#include "read_only_scope.hpp"

namespace db_reactive {
namespace {

std::expected<Rows, db_core::Error> run_statements(db_core::Connection& conn, std::string_view sql,
                                                   const db_execute::Params& params) {
  Rows rows;
  std::size_t offset = 0;
  for (;;) {
    auto next = conn.prepare_next(sql);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return rows;
    auto& stmt = **next;
    if (auto read_only = check_read_only(stmt); !read_only) return std::unexpected(std::move(read_only.error()));
    auto bound = db_execute::bind_json_params(stmt, params, offset);
    if (!bound) return std::unexpected(std::move(bound.error()));
    offset += *bound;
    const int columns = stmt.column_count();
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto object = nlohmann::json::object();
      for (int c = 0; c < columns; ++c) object[stmt.column_name(c)] = db_execute::sql_value_to_json(stmt, c);
      rows.push_back(std::move(object));
    }
  }
}

std::expected<Rows, db_core::Error> run_read_only(db_core::Connection& conn, std::string_view sql,
                                                  const db_execute::Params& params, const QueryScope* scope) {
  if (!scope) {
    ReadOnlyScope read_only(conn);
    return run_statements(conn, sql, params);
  }
  auto entered = scope->enter(conn, sql);
  if (!entered) return std::unexpected(std::move(entered.error()));
  return run_statements(conn, sql, params);
}

}  // namespace

std::expected<Rows, std::string> run_subscription_query_on(db_core::Connection& conn, std::string_view sql,
                                                           const db_execute::Params& params, const QueryScope* scope) {
  auto rows = run_read_only(conn, sql, params, scope);
  if (!rows) return std::unexpected(rows.error().to_string());
  return std::move(*rows);
}

async::Task<std::expected<Rows, std::string>> run_subscription_query(db_core::Db db, std::string sql,
                                                                     db_execute::Params params,
                                                                     std::shared_ptr<const QueryScope> scope) {
  auto rows = co_await db.run([&](db_core::Connection& conn) { return run_read_only(conn, sql, params, scope.get()); });
  if (!rows) co_return std::unexpected(rows.error().to_string());
  co_return std::move(*rows);
}

QueryEvent to_query_event(std::expected<Rows, std::string> outcome) {
  if (!outcome) return QueryEvent::error(std::move(outcome.error()));
  return QueryEvent::result(std::move(*outcome));
}

}  // namespace db_reactive
