// Many live queries over several tables while writers commit concurrently: every subscriber ends on
// the rows a fresh read gives, and queries on tables nobody writes are never run again.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "db-reactive/runtime.hpp"
#include "fixture.hpp"

namespace db_reactive {
namespace {

using nlohmann::json;
using testing::RecordingSink;

bool is_busy(const db_execute::ExecuteError& error) {
  const auto* database = std::get_if<db_core::Error>(&error.value());
  return database != nullptr && (database->code() & 0xff) == SQLITE_BUSY;
}

TEST(Stress, EverySubscriberEndsCurrentAndUnrelatedQueriesStayIdle) {
  constexpr int kTables = 4;     // t0..t3 are written, quiet0/quiet1 never
  constexpr int kPerTable = 25;  // subscriptions per table, with different filters
  constexpr int kWriters = 4;
  constexpr int kWritesPerWriter = 150;

  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 4}};
  db_core::DbCoreConfig config{.max_connections = 6, .path = dir.path() / "app.db"};
  auto db = runtime.block_on(db_core::db_core_connect(config)).value();
  std::string schema;
  for (int t = 0; t < kTables; ++t)
    schema += "CREATE TABLE t" + std::to_string(t) + "(id INTEGER PRIMARY KEY, v INTEGER);";
  schema += "CREATE TABLE quiet0(id INTEGER); CREATE TABLE quiet1(id INTEGER);";
  ASSERT_TRUE(runtime.block_on(db_execute::execute_statement(db, schema, {})).has_value());

  std::optional<LiveQueryRuntime> live;
  runtime.block_on([&]() -> async::Task<void> { live.emplace(LiveQueryRuntime::start(db)); co_return; }());

  struct Subscription {
    std::string sql;
    db_execute::Params params;
    std::shared_ptr<RecordingSink> sink;
  };
  std::vector<Subscription> subscriptions;
  std::vector<std::shared_ptr<RecordingSink>> quiet;

  // Subscribe while the writers already run, so that catch-up runs and loop re-runs overlap.
  auto write = [&](int writer) -> async::Task<void> {
    for (int i = 0; i < kWritesPerWriter; ++i) {
      const auto table = "t" + std::to_string((writer + i) % kTables);
      db_execute::Params value{writer * 1000 + i};
      const auto sql = i % 5 == 4 ? "DELETE FROM " + table + " WHERE id % 7 = 0"
                                  : "INSERT INTO " + table + "(v) VALUES (?)";
      auto done = co_await db_execute::execute_statement(db, sql, value);
      // Under heavy load a writer can lose to the others for the whole busy timeout: it tries again.
      while (!done && is_busy(done.error())) done = co_await db_execute::execute_statement(db, sql, value);
      EXPECT_TRUE(done.has_value()) << done.error().to_string();
    }
  };
  std::vector<async::JoinHandle<void>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(async::spawn(runtime.executor(), write(w)));

  runtime.block_on([&]() -> async::Task<void> {
    for (int t = 0; t < kTables; ++t) {
      for (int k = 0; k < kPerTable; ++k) {
        Subscription s{"SELECT v FROM t" + std::to_string(t) + " WHERE v % ? = 0 ORDER BY id",
                       {k + 1}, std::make_shared<RecordingSink>()};
        auto registration = co_await live->subscribe(s.sql, s.params, s.sink);
        EXPECT_TRUE(registration.has_value());
        subscriptions.push_back(std::move(s));
      }
    }
    for (int q = 0; q < 2; ++q) {
      auto sink = quiet.emplace_back(std::make_shared<RecordingSink>());
      db_execute::Params none;
      auto registration = co_await live->subscribe("SELECT * FROM quiet" + std::to_string(q), none, sink);
      EXPECT_TRUE(registration.has_value());
    }
  }());
  for (auto& writer : writers) (void)runtime.block_on(writer.join());

  // Once the writes are over, every subscriber converges on a fresh read of its query.
  for (const auto& s : subscriptions) {
    const auto fresh = runtime.block_on(db_execute::execute_statement(db, s.sql, s.params));
    ASSERT_TRUE(fresh.has_value());
    const auto expected = json(*fresh);
    EXPECT_TRUE(s.sink->wait_until([&](const RecordingSink& sink) { return sink.last() == expected; }))
        << s.sql << " " << s.params[0] << " ended on " << s.sink->last().dump() << ", fresh " << expected.dump();
  }
  for (const auto& sink : quiet) EXPECT_EQ(sink->count(), 1u);

  live.reset();
  runtime.block_on(db.close());
}

}  // namespace
}  // namespace db_reactive
