#pragma once
// Running a live query: the SQL text with its positional JSON parameters, read-only, on the pool; the
// rows as JSON objects by libs/db-execute's rules. A text of several statements runs them all in order,
// each taking the next parameters, and gives the rows of all of them.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/query_event.hpp"

namespace db_reactive {

// A policy of the subscriber's own that a live query runs under in place of the live-query policy
// (an authorizer, the statements' time limit, what the connection must hold while they run): in force
// on `conn` while the holder `enter` gives lives. Every statement must still only read. Null: the
// live-query policy.
class QueryScope {
 public:
  virtual ~QueryScope() = default;
  virtual std::expected<std::shared_ptr<void>, db_core::Error> enter(db_core::Connection& conn,
                                                                      std::string_view sql) const = 0;
};

// The rows, or the access layer's error text. A statement that would write fails with "a live query may
// only read"; ATTACH, DETACH, REINDEX, transaction statements and pragmas that set a value fail with
// "error returned from database: (code: 23) not authorized".
async::Task<std::expected<Rows, std::string>> run_subscription_query(
    db_core::Db db, std::string sql, db_execute::Params params, std::shared_ptr<const QueryScope> scope = nullptr);

// The same run on a connection the caller holds, on its thread.
std::expected<Rows, std::string> run_subscription_query_on(db_core::Connection& conn, std::string_view sql,
                                                           const db_execute::Params& params,
                                                           const QueryScope* scope = nullptr);

// The run's outcome as the event a subscriber receives.
QueryEvent to_query_event(std::expected<Rows, std::string> outcome);

}  // namespace db_reactive
