#pragma once
// Write transactions: one pooled connection held from "BEGIN IMMEDIATE" to "COMMIT" or "ROLLBACK". Any
// pooled connection can carry one; writers take turns at SQLite's write lock, which BEGIN IMMEDIATE takes
// at once, so a transaction that cannot get it fails at its begin rather than halfway through.
//
//   auto txn = co_await begin_write_transaction(db);
//   auto changed = co_await txn->run([](db_core::Connection& c) { ... });
//   auto committed = co_await std::move(*txn).commit();
//
// A WriteTransaction dropped while open (its task was cancelled) is rolled back by a detached task when an
// async runtime is current, else its rollback is queued on the connection; either way the connection
// never goes back to the pool inside a transaction.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <base/panic.hpp>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-core/error.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/records.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&& other) noexcept : open_(std::exchange(other.open_, std::nullopt)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();

  // Runs `f` on the transaction's connection (on its worker thread).
  template <class F, class R = std::invoke_result_t<F&, db_core::Connection&>>
    requires db_core::RunResult<R>
  async::Task<R> run(F f) {
    return present().transaction.run(std::move(f));
  }

  // Both consume the transaction. On failure the rollback is queued on the connection and the pool's
  // return guard repairs or closes it.
  async::Task<std::expected<void, db_core::Error>> commit() &&;
  async::Task<std::expected<void, db_core::Error>> rollback() &&;

  // The pooled connection and its open transaction; destroyed transaction first, so that the queued
  // rollback runs before the pool's release path looks at the connection.
  struct Open {
    db_core::PooledConnection connection;
    db_core::Transaction transaction;
  };

 private:
  friend async::Task<std::expected<WriteTransaction, db_core::Error>> begin_write_transaction(db_core::Db db);
  explicit WriteTransaction(Open open) : open_(std::move(open)) {}
  Open& present() {
    if (!open_) base::panic("transaction should be present");
    return *open_;
  }
  Open take();

  std::optional<Open> open_;
};

async::Task<std::expected<WriteTransaction, db_core::Error>> begin_write_transaction(db_core::Db db);

// The body of execute_transaction: the statements in order in one write transaction, each under the
// front-end authorizer; a statement that fails, or changes another number of rows than it expects, rolls
// the whole transaction back. The changed-row count of each statement, in order. `label` is the calling
// web view's: its page loading again stops the statements.
async::Task<DbResult<std::vector<std::uint64_t>>> run_transaction_statements(
    std::shared_ptr<DbRuntime> runtime, std::vector<TransactionStatement> statements, std::string label = {});

}  // namespace db_plugin
