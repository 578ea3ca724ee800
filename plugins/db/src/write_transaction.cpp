#include "db-plugin/write_transaction.hpp"

#include <base/log.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

async::Task<void> roll_back_in_background(WriteTransaction::Open open) {
  auto rolled_back = co_await open.transaction.rollback();
  if (!rolled_back) {
    auto error = rolled_back.error().to_string();
    { auto released = std::move(open); }  // the queued rollback and the pool's guard still apply
    base::log::error(kRuntimeLog, "sqlite_cancelled_transaction_rollback_failed", {{"error", error}});
  }
}

}  // namespace

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  auto open = take();
  if (auto* runtime = async::Runtime::current()) {
    async::spawn(runtime->executor(), roll_back_in_background(std::move(open))).detach();
    return;
  }
  base::log::error(kRuntimeLog, "sqlite_transaction_cancelled_without_async_runtime");
  // `open` goes here: its transaction queues the rollback, then the connection goes back to the pool.
}

WriteTransaction::Open WriteTransaction::take() {
  Open open = std::move(present());
  open_.reset();
  return open;
}

async::Task<std::expected<void, db_core::Error>> WriteTransaction::commit() && {
  auto open = take();
  co_return co_await open.transaction.commit();
}

async::Task<std::expected<void, db_core::Error>> WriteTransaction::rollback() && {
  auto open = take();
  co_return co_await open.transaction.rollback();
}

async::Task<std::expected<WriteTransaction, db_core::Error>> begin_write_transaction(db_core::Db db) {
  auto connection = co_await db.acquire();
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto transaction = co_await connection->begin("BEGIN IMMEDIATE");
  if (!transaction) co_return std::unexpected(std::move(transaction.error()));
  co_return WriteTransaction(WriteTransaction::Open{std::move(*connection), std::move(*transaction)});
}

}  // namespace db_plugin
