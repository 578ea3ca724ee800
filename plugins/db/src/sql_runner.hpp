#pragma once
// Runs SQL text from the front end on one connection: every statement of the text in order, each
// taking the next parameters by position (bound and converted by libs/db-execute's rules).
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"
#include "db-execute/execute.hpp"

namespace db_plugin {

enum class RowShape {
  object,  // one object per row keyed by column name (a later column of the same name wins)
  array,   // one array of column values per row
  none,    // rows are stepped through and dropped
};

struct SqlOutcome {
  std::vector<nlohmann::json> rows;
  // Rows changed by the text's statements (SQLite's count for each writing statement, triggers not counted).
  std::uint64_t changes = 0;
};

std::expected<SqlOutcome, db_core::Error> run_sql(db_core::Connection& conn, std::string_view sql,
                                                  const db_execute::Params& params, RowShape shape);

}  // namespace db_plugin
