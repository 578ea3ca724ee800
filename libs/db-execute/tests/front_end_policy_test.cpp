#include "db-execute/front_end_policy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "async/clock.hpp"
#include "test-support/temp_dir.hpp"

namespace db_execute {
namespace {

constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
constexpr const char* kInterrupted = "error returned from database: (code: 9) interrupted";

TEST(FrontEndPolicy, FunctionsByAllowList) {
  for (const char* name : {"json_extract", "JSON_EXTRACT", "->", "->>", "json_group_array", "bm25", "highlight",
                           "snippet", "match", "strftime", "unixepoch", "row_number", "lag", "count", "printf",
                           "randomblob", "sqrt", "coalesce", "like", "glob"})
    EXPECT_TRUE(front_end_function_allowed(name)) << name;
  for (const char* name : {"fts3_tokenizer", "load_extension", "sqlite_compileoption_get", "sqlite_log",
                           "rtreenode", "rtreecheck", "fts5", "matchinfo", "readfile", "json_extractx", ""})
    EXPECT_FALSE(front_end_function_allowed(name)) << name;
}

TEST(FrontEndPolicy, PragmasAreReadOnlyAndOnlyIntrospection) {
  const struct {
    const char* name;
    const char* argument;
    bool allowed;
  } cases[] = {
      {"table_info", "sessions", true},   {"TABLE_XINFO", "sessions", true}, {"index_list", nullptr, true},
      {"foreign_key_list", "t", true},    {"user_version", nullptr, true},   {"user_version", "7", false},
      {"foreign_keys", nullptr, true},    {"foreign_keys", "ON", false},     {"data_version", nullptr, true},
      {"hard_heap_limit", nullptr, false}, {"hard_heap_limit", "3000000", false}, {"cache_size", "1", false},
      {"journal_mode", nullptr, true},    {"journal_mode", "OFF", false},    {"writable_schema", "ON", false},
      {"busy_timeout", nullptr, false},   {"optimize", nullptr, false},      {"shrink_memory", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(front_end_pragma_allowed(c.name, c.argument), c.allowed) << c.name << " " << (c.argument ? c.argument : "");
}

db_core::Connection open_file(const test_support::TempDir& dir) {
  auto conn = db_core::Connection::open({.path = dir.path() / "app.db"});
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

TEST(StatementLimitScope, AStatementStopsAtItsDeadlineOnTheProjectClock) {
  test_support::TempDir dir;
  auto conn = open_file(dir);
  auto& clock = async::Clock::global();
  clock.pause();
  {
    StatementLimitScope limits(conn, clock.now() + kFrontEndStatementDeadline);
    // Paused, the deadline never comes: a finite statement runs whole.
    EXPECT_TRUE(conn.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT count(*) FROM c"));
    std::atomic<bool> done{false};
    std::thread advancer([&] {
      while (!done.load()) {
        clock.advance(std::chrono::seconds(10));
        std::this_thread::yield();
      }
    });
    auto endless = conn.execute(kEndless);
    done.store(true);
    advancer.join();
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().to_string(), kInterrupted);
  }
  clock.resume();
  // Out of the scope the connection has no limit left.
  EXPECT_TRUE(conn.execute("SELECT 1"));
}

TEST(StatementLimitScope, RaisingTheStopFlagStopsTheStatementFromAnotherThread) {
  test_support::TempDir dir;
  auto conn = open_file(dir);
  auto stop = std::make_shared<StopFlag>();
  StatementLimitScope limits(conn, async::Clock::global().now() + kFrontEndStatementDeadline, stop);
  std::thread raiser([stop] { stop->raise(); });
  auto endless = conn.execute(kEndless);
  raiser.join();
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().to_string(), kInterrupted);
}

TEST(StatementLimitScope, ARaisedStopFlagEndsAReadButLetsAWriteRunToItsEnd) {
  test_support::TempDir dir;
  auto conn = open_file(dir);
  ASSERT_TRUE(conn.execute("CREATE TABLE t (x INTEGER)"));
  auto stop = std::make_shared<StopFlag>();
  stop->raise();
  {
    StatementLimitScope limits(conn, async::Clock::global().now() + kFrontEndStatementDeadline, stop);
    // Long enough to meet the progress check many times over.
    const auto written = conn.execute(
        "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 20000) SELECT x FROM c");
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    auto read = conn.execute(kEndless);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), kInterrupted);
  }
  auto counted = conn.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(counted.has_value());
  ASSERT_TRUE(counted->step().value_or(false));
  EXPECT_EQ(counted->column_int64(0), 20000);
}

}  // namespace
}  // namespace db_execute
