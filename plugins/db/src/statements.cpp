#include "db-plugin/statements.hpp"

#include "front_end_authorizer.hpp"
#include "window_session_policy.hpp"
#include "db-execute/execute.hpp"

namespace db_plugin {

using db_execute::RowShape;
using db_execute::run_sql;
using db_execute::SqlOutcome;

namespace {

bool is_query_method(const std::string& method) {
  return method == "run" || method == "all" || method == "get" || method == "values";
}

// Runs the SQL on a pooled connection; an open transaction it leaves behind is rolled back, so the
// connection goes back to the pool as it came.
async::Task<DbResult<SqlOutcome>> run_front_end_sql(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                    db_execute::Params params, RowShape shape, std::string label) {
  const auto session = runtime->window_session(label);
  auto ticket = runtime->running_statements().start(std::move(label));
  co_await ticket.earlier_calls_ended();
  auto gate = co_await runtime->data_access_gate().read();
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));
  auto work = [&](db_core::Connection& conn) -> DbResult<SqlOutcome> {
    std::expected<SqlOutcome, db_core::Error> outcome;
    if (session) {
      outcome = run_window_session_sql(conn, *session, ticket.stop(), {sql},
                                       [&] { return run_sql(conn, sql, params, shape); });
    } else {
      FrontEndStatementScope scope(conn, TransactionControl::allowed, ticket.stop());
      outcome = run_sql(conn, sql, params, shape);
    }
    if (conn.in_transaction()) (void)conn.execute("ROLLBACK");
    if (!outcome) return std::unexpected(DbPluginError(std::move(outcome.error())));
    return std::move(*outcome);
  };
  co_return co_await runtime->db().run(work);
}

}  // namespace

async::Task<DbResult<std::vector<nlohmann::json>>> execute(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                           db_execute::Params params, std::string label) {
  auto outcome = co_await run_front_end_sql(std::move(runtime), std::move(sql), std::move(params), RowShape::object,
                                            std::move(label));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(outcome->rows);
}

async::Task<DbResult<std::string>> execute_as_text(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                   db_execute::Params params, std::string label) {
  auto outcome = co_await run_front_end_sql(std::move(runtime), std::move(sql), std::move(params),
                                            RowShape::object_text, std::move(label));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(outcome->rows_text);
}

async::Task<DbResult<ExecuteProxyResult>> execute_proxy(std::shared_ptr<DbRuntime> runtime, std::string sql,
                                                        db_execute::Params params, std::string method,
                                                        std::string label) {
  if (!is_query_method(method))
    co_return std::unexpected(DbPluginError(db_execute::ExecuteError::InvalidQueryMethod{std::move(method)}));
  const auto shape = method == "run" ? RowShape::none : RowShape::array;
  auto outcome =
      co_await run_front_end_sql(std::move(runtime), std::move(sql), std::move(params), shape, std::move(label));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  ExecuteProxyResult result;
  if (method == "get") {
    if (!outcome->rows.empty()) result.rows = std::move(outcome->rows.front());
  } else if (method != "run") {
    result.rows = nlohmann::json(std::move(outcome->rows));
  }
  co_return result;
}

}  // namespace db_plugin
