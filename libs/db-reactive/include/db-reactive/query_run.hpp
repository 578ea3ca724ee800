#pragma once
// Running a live query: the SQL text with its positional JSON parameters, read-only, on the pool; the
// rows as JSON objects by libs/db-execute's rules. A text of several statements runs them all in order,
// each taking the next parameters, and gives the rows of all of them.
#include <expected>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/query_event.hpp"

namespace db_reactive {

// The rows, or the access layer's error text. A statement that would write fails with "a live query may
// only read"; ATTACH, DETACH, REINDEX, transaction statements and pragmas that set a value fail with
// "error returned from database: (code: 23) not authorized".
async::Task<std::expected<Rows, std::string>> run_subscription_query(db_core::Db db, std::string sql,
                                                                     db_execute::Params params);

// The same run on a connection the caller holds, on its thread.
std::expected<Rows, std::string> run_subscription_query_on(db_core::Connection& conn, std::string_view sql,
                                                           const db_execute::Params& params);

// The run's outcome as the event a subscriber receives.
QueryEvent to_query_event(std::expected<Rows, std::string> outcome);

}  // namespace db_reactive
