// Write transactions that are cancelled or dropped leave no open transaction behind, and readers are not
// held up by an open writer.
#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/task.hpp"
#include "db-plugin/statements.hpp"
#include "db-plugin/write_transaction.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;
using testing::Database;

std::expected<void, db_core::Error> insert_tag(db_core::Connection& conn) {
  return conn.execute("INSERT INTO tags (id, name) VALUES ('t', 'T')");
}

struct MigratedDatabase : Database {
  std::shared_ptr<DbRuntime> runtime = std::make_shared<DbRuntime>(*db);
  MigratedDatabase() { EXPECT_TRUE(run(db_runtime_ready(runtime))); }

  json tags() { return *run(execute(runtime, "SELECT id FROM tags", {})); }

  // A new writer gets SQLite's write lock: no transaction was left holding it.
  void expect_no_open_transaction() {
    auto free = run([](db_core::Db db) -> async::Task<bool> {
      auto txn = co_await begin_write_transaction(db);
      co_return txn && co_await std::move(*txn).rollback();
    }(*db));
    EXPECT_TRUE(free);
  }
};

TEST(WriteTransactionTest, ACancelledOwnerIsRolledBackInTheBackground) {
  MigratedDatabase t;
  auto done = t.run([](db_core::Db db) -> async::Task<bool> {
    async::Notify inserted;
    auto owner = async::spawn([](db_core::Db db, async::Notify inserted) -> async::Task<void> {
      auto txn = co_await begin_write_transaction(db);
      (void)co_await txn->run(insert_tag);
      inserted.notify_one();
      co_await async::sleep(std::chrono::hours(1));  // cancelled here, transaction open
      (void)co_await std::move(*txn).commit();
    }(db, inserted));
    co_await inserted.notified();
    owner.cancel();
    auto joined = co_await owner.join();
    co_return !joined.has_value();
  }(*t.db));
  EXPECT_TRUE(done);
  t.expect_no_open_transaction();
  EXPECT_EQ(t.tags(), json::array());
}

TEST(WriteTransactionTest, DroppedOutsideTheRuntimeItsRollbackIsQueuedOnTheConnection) {
  MigratedDatabase t;
  {
    auto txn = t.run(begin_write_transaction(*t.db));
    ASSERT_TRUE(txn);
    ASSERT_TRUE(t.run(txn->run(insert_tag)));
  }  // dropped on the test thread, where no runtime is current
  t.expect_no_open_transaction();
  EXPECT_EQ(t.tags(), json::array());
}

TEST(WriteTransactionTest, ReadersSeeTheLastCommittedStateWhileAWriterHoldsTheLock) {
  MigratedDatabase t;
  auto writer = t.run(begin_write_transaction(*t.db));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(t.run(writer->run(insert_tag)));
  EXPECT_EQ(t.tags(), json::array());
  ASSERT_TRUE(t.run(std::move(*writer).commit()));
  EXPECT_EQ(t.tags(), json::parse(R"([{"id":"t"}])"));
}

}  // namespace
}  // namespace db_plugin
