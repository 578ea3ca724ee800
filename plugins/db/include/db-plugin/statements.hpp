#pragma once
// The bodies of the statement commands: SQL text and JSON parameters from the front end, run on a pooled
// connection under the front-end authorizer, while holding the data access gate shared and once the
// readiness gate has opened.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "db-execute/execute.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/records.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The rows as objects with their keys in ascending byte order. A transaction the SQL leaves open is
// rolled back before the connection goes back to the pool.
// `label` is the calling web view's: its page loading again stops the call's statements.
async::Task<DbResult<std::vector<nlohmann::json>>> execute(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                           db_execute::Params params, std::string label = {});

// The same rows written as JSON text (the text of execute's array), without building JSON values: what
// the `execute` command sends.
async::Task<DbResult<std::string>> execute_as_text(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                   db_execute::Params params, std::string label = {});

// Method "run": no rows; "all" and "values": every row as an array; "get": the first row's array (or []).
// Any other method fails with "invalid query method: <method>" before anything else happens.
async::Task<DbResult<ExecuteProxyResult>> execute_proxy(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                        db_execute::Params params, std::string method,
                                                        std::string label = {});

}  // namespace db_plugin
