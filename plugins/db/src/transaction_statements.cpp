#include <base/log.hpp>

#include "db-plugin/write_transaction.hpp"
#include "front_end_authorizer.hpp"
#include "window_session_policy.hpp"
#include "log_targets.hpp"
#include "db-execute/execute.hpp"

namespace db_plugin {

using db_execute::RowShape;
using db_execute::run_sql;

namespace {

// Rolls back after a failure; a failed rollback is only logged, under `event`.
async::Task<void> roll_back_after_failure(WriteTransaction transaction, std::string_view event) {
  auto rolled_back = co_await std::move(transaction).rollback();
  if (!rolled_back) base::log::error(kRuntimeLog, event, {{"rollback_error", rolled_back.error().to_string()}});
}

}  // namespace

async::Task<DbResult<std::vector<std::uint64_t>>> run_transaction_statements(
    std::shared_ptr<DbRuntime> runtime, std::vector<TransactionStatement> statements, std::string label) {
  const auto session = runtime->window_session(label);
  auto ticket = runtime->running_statements().start(std::move(label));
  co_await ticket.earlier_calls_ended();
  auto gate = co_await runtime->data_access_gate().read();
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));

  auto begun = co_await begin_write_transaction(runtime->db());
  if (!begun) co_return std::unexpected(DbPluginError(std::move(begun.error())));
  auto transaction = std::move(*begun);

  // The whole list runs as one job on the connection's worker thread: one hand-off, and the policy
  // installed once.
  std::optional<DbPluginError::TransactionRowCountMismatch> mismatch;
  auto work = [&](db_core::Connection& conn) -> std::expected<std::vector<std::uint64_t>, db_core::Error> {
    std::optional<FrontEndStatementScope> front_end;
    std::unique_ptr<WindowSessionStatementScope> one_session;
    if (session) {
      std::vector<std::string_view> texts;
      for (const auto& statement : statements) texts.push_back(statement.sql);
      auto entered = WindowSessionStatementScope::enter(conn, *session, ticket.stop(), texts);
      if (!entered) return std::unexpected(std::move(entered.error()));
      one_session = std::move(*entered);
    } else {
      front_end.emplace(conn, TransactionControl::refused, ticket.stop());
    }
    std::vector<std::uint64_t> changes;
    changes.reserve(statements.size());
    for (std::size_t index = 0; index < statements.size(); ++index) {
      const auto& statement = statements[index];
      auto outcome = run_sql(conn, statement.sql, statement.params, RowShape::none);
      if (one_session && (one_session->breached() || (!outcome && is_refusal(outcome.error()))))
        return std::unexpected(window_session_refusal());
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (statement.expected_rows_affected && *statement.expected_rows_affected != outcome->changes) {
        mismatch = DbPluginError::TransactionRowCountMismatch{index, *statement.expected_rows_affected, outcome->changes};
        break;
      }
      changes.push_back(outcome->changes);
    }
    return changes;
  };
  auto changes = co_await transaction.run(work);
  if (!changes) {
    co_await roll_back_after_failure(std::move(transaction), "sqlite_failed_transaction_rollback_failed");
    co_return std::unexpected(DbPluginError(std::move(changes.error())));
  }
  if (mismatch) {
    co_await roll_back_after_failure(std::move(transaction), "sqlite_mismatched_transaction_rollback_failed");
    co_return std::unexpected(DbPluginError(*mismatch));
  }

  if (auto committed = co_await std::move(transaction).commit(); !committed)
    co_return std::unexpected(DbPluginError(std::move(committed.error())));
  co_return std::move(*changes);
}

}  // namespace db_plugin
