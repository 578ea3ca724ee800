#include "db-execute/execute.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace db_execute {
namespace {

using Rows = std::vector<nlohmann::json>;

nlohmann::json row_json(const db_core::Statement& stmt, RowShape shape) {
  const int columns = stmt.column_count();
  if (shape == RowShape::array) {
    auto row = nlohmann::json::array();
    for (int c = 0; c < columns; ++c) row.push_back(sql_value_to_json(stmt, c));
    return row;
  }
  auto row = nlohmann::json::object();
  for (int c = 0; c < columns; ++c) row[stmt.column_name(c)] = sql_value_to_json(stmt, c);
  return row;
}

async::Task<std::expected<Rows, ExecuteError>> run_on_pool(db_core::Db db, std::string sql, Params params,
                                                           RowShape shape) {
  co_return co_await db.run([&](db_core::Connection& conn) -> std::expected<Rows, ExecuteError> {
    auto outcome = run_sql(conn, sql, params, shape);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->rows);
  });
}

}  // namespace

std::expected<SqlOutcome, db_core::Error> run_sql(db_core::Connection& conn, std::string_view sql,
                                                  const Params& params, RowShape shape) {
  SqlOutcome outcome;
  std::size_t offset = 0;
  for (;;) {
    auto next = conn.prepare_next(sql);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return outcome;
    auto& stmt = **next;
    auto bound = bind_json_params(stmt, params, offset);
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

std::string ExecuteError::to_string() const {
  if (const auto* invalid = std::get_if<InvalidQueryMethod>(&value_)) return "invalid query method: " + invalid->method;
  return std::get<db_core::Error>(value_).to_string();
}

std::expected<std::size_t, db_core::Error> bind_json_params(db_core::Statement& stmt, const Params& params,
                                                            std::size_t offset) {
  const auto available = offset < params.size() ? params.size() - offset : 0;
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(stmt.parameter_count()), available);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& value = params[offset + i];
    const int index = static_cast<int>(i + 1);
    std::expected<void, db_core::Error> bound;
    switch (value.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        bound = stmt.bind_null(index);
        break;
      case nlohmann::json::value_t::boolean:
        bound = stmt.bind_int64(index, value.get<bool>() ? 1 : 0);
        break;
      case nlohmann::json::value_t::number_integer:
        bound = stmt.bind_int64(index, value.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        bound = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? stmt.bind_int64(index, static_cast<std::int64_t>(number))
                    : stmt.bind_double(index, static_cast<double>(number));
        break;
      }
      case nlohmann::json::value_t::number_float:
        bound = stmt.bind_double(index, value.get<double>());
        break;
      case nlohmann::json::value_t::string:
        bound = stmt.bind_text(index, value.get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object:
      case nlohmann::json::value_t::binary:
        bound = stmt.bind_text(index, value.dump());
        break;
    }
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  return count;
}

nlohmann::json sql_value_to_json(const db_core::Statement& stmt, int column) {
  switch (stmt.column_type(column)) {
    case db_core::ValueType::null:
      return nullptr;
    case db_core::ValueType::integer:
      return stmt.column_int64(column);
    case db_core::ValueType::real: {
      const double value = stmt.column_double(column);
      if (!std::isfinite(value)) return nullptr;
      return value;
    }
    case db_core::ValueType::text:
      return stmt.column_text(column);
    case db_core::ValueType::blob: {
      auto bytes = nlohmann::json::array();
      for (const auto byte : stmt.column_blob(column)) bytes.push_back(byte);
      return bytes;
    }
  }
  return nullptr;
}

async::Task<std::expected<std::vector<nlohmann::json>, ExecuteError>> execute_statement(db_core::Db db,
                                                                                       std::string sql,
                                                                                       Params params) {
  return run_on_pool(db, std::move(sql), std::move(params), RowShape::object);
}

async::Task<std::expected<nlohmann::json, ExecuteError>> execute_proxy_statement(db_core::Db db,
                                                                                 std::string sql, Params params,
                                                                                 std::string method) {
  if (method != "run" && method != "all" && method != "get" && method != "values") {
    co_return std::unexpected(ExecuteError(ExecuteError::InvalidQueryMethod{std::move(method)}));
  }
  auto rows = co_await run_on_pool(db, std::move(sql), std::move(params), RowShape::array);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  if (method == "run") co_return nlohmann::json::array();
  if (method == "get") co_return rows->empty() ? nlohmann::json::array() : std::move(rows->front());
  co_return nlohmann::json(std::move(*rows));
}

}  // namespace db_execute
