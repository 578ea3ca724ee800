#pragma once
// SQL text with JSON parameters, run on the database's pool, rows back as JSON.
//
//   auto rows = co_await db_execute::execute_statement(db, "SELECT id, title FROM notes WHERE id = ?", {"n1"});
//   // [{"id":"n1","title":"..."}]: one object per row, keys in ascending byte order
//
// The text may hold several statements; they run in order on one connection, each taking its
// parameters from where the previous one's ended (bind_json_params), and the rows of all of them are
// returned.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_execute {

class ExecuteError {
 public:
  struct InvalidQueryMethod {
    std::string method;
  };

  ExecuteError(db_core::Error error) : value_(std::move(error)) {}  // NOLINT: wraps implicitly
  ExecuteError(InvalidQueryMethod error) : value_(std::move(error)) {}

  const std::variant<db_core::Error, InvalidQueryMethod>& value() const { return value_; }
  // The access layer's text, or "invalid query method: <method>".
  std::string to_string() const;

 private:
  std::variant<db_core::Error, InvalidQueryMethod> value_;
};

using Params = std::vector<nlohmann::json>;

enum class RowShape {
  object,  // one object per row keyed by column name (a later column of the same name wins)
  array,   // one array of column values per row
  none,    // rows are stepped through and dropped
  // The JSON text of the `object` rows (an array), written straight from the columns into `rows_text`:
  // the same text as json::to_text gives for the rows `object` builds.
  object_text,
};

struct SqlOutcome {
  std::vector<nlohmann::json> rows;
  std::string rows_text;  // object_text only
  // Rows changed by the text's statements (SQLite's count for each writing statement, triggers not counted).
  std::uint64_t changes = 0;
};

// Runs every statement of `sql` in order on the caller's connection, each binding its parameters by
// bind_json_params from where the previous one's ended. For callers that hold a connection (a transaction, an authorizer around the work).
std::expected<SqlOutcome, db_core::Error> run_sql(db_core::Connection& conn, std::string_view sql,
                                                  const Params& params, RowShape shape);

// Each row as an object keyed by column name (a later column of the same name wins).
async::Task<std::expected<std::vector<nlohmann::json>, ExecuteError>> execute_statement(db_core::Db db,
                                                                                       std::string sql,
                                                                                       Params params);

// The `rows` of execute_proxy: method "run" gives [], "all" and "values" an array of row arrays, "get" the
// first row's array (or [] without rows). Any other method text fails before the statement is prepared.
async::Task<std::expected<nlohmann::json, ExecuteError>> execute_proxy_statement(db_core::Db db,
                                                                                 std::string sql, Params params,
                                                                                 std::string method);

// Binds the statement's placeholders from the window params[offset], params[offset + 1], ...: a bare `?`
// the value of the number SQLite gives it (one past the highest number before it: `?2, ?` take the 2nd
// and 3rd values; SQLite counts a `$N` as one more placeholder there, not as N), `?N` and `$N` the N-th
// value (counting from 1). Placeholders past the window stay NULL. Named ones (`:name`, `@name`,
// `$name`) are refused with Error::protocol ("unsupported SQL parameter format: :name", "parameters
// with non-integer names are not currently supported: name"). Gives the highest window value the
// statement took, where the next statement's window starts.
std::expected<std::size_t, db_core::Error> bind_json_params(db_core::Statement& stmt, const Params& params,
                                                            std::size_t offset = 0);

// The value of `column` in the current row, by its storage class.
nlohmann::json sql_value_to_json(const db_core::Statement& stmt, int column);

}  // namespace db_execute
