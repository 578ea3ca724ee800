#pragma once
// The records of the statement and transaction commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace db_plugin {

// One statement of execute_transaction: an object {"sql", "params", "expectedRowsAffected"?} (other keys
// skipped) or an array [sql, params] / [sql, params, expectedRowsAffected]. Absent and null both mean
// that the changed-row count is not checked.
struct TransactionStatement {
  std::string sql;
  std::vector<nlohmann::json> params;
  std::optional<std::uint64_t> expected_rows_affected;
};

constexpr auto json_schema(json::tag<TransactionStatement>) {
  return json::record<TransactionStatement>(
      "TransactionStatement", json::field("sql", &TransactionStatement::sql),
      json::field("params", &TransactionStatement::params),
      json::field("expectedRowsAffected", &TransactionStatement::expected_rows_affected).or_default());
}

// The answer of execute_proxy: `rows` shaped by the query method.
struct ExecuteProxyResult {
  nlohmann::json rows = nlohmann::json::array();
};

constexpr auto json_schema(json::tag<ExecuteProxyResult>) {
  return json::record<ExecuteProxyResult>("ExecuteProxyResult", json::field("rows", &ExecuteProxyResult::rows));
}

}  // namespace db_plugin
