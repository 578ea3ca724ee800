#include "sql_runner.hpp"

#include <sqlite3.h>

namespace db_plugin {
namespace {

nlohmann::json row_json(const db_core::Statement& stmt, RowShape shape) {
  const int columns = stmt.column_count();
  if (shape == RowShape::array) {
    auto row = nlohmann::json::array();
    for (int c = 0; c < columns; ++c) row.push_back(db_execute::sql_value_to_json(stmt, c));
    return row;
  }
  auto row = nlohmann::json::object();
  for (int c = 0; c < columns; ++c) row[stmt.column_name(c)] = db_execute::sql_value_to_json(stmt, c);
  return row;
}

}  // namespace

std::expected<SqlOutcome, db_core::Error> run_sql(db_core::Connection& conn, std::string_view sql,
                                                  const db_execute::Params& params, RowShape shape) {
  SqlOutcome outcome;
  std::size_t offset = 0;
  for (;;) {
    auto next = conn.prepare_next(sql);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return outcome;
    auto& stmt = **next;
    auto bound = db_execute::bind_json_params(stmt, params, offset);
    if (!bound) return std::unexpected(std::move(bound.error()));
    offset += *bound;
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      if (shape != RowShape::none) outcome.rows.push_back(row_json(stmt, shape));
    }
    if (sqlite3_stmt_readonly(stmt.raw()) == 0) outcome.changes += static_cast<std::uint64_t>(conn.changes());
  }
}

}  // namespace db_plugin
