#include "db-core/sqlite.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "test-support/temp_dir.hpp"

namespace db_core {
namespace {

Connection open_file(const test_support::TempDir& dir) {
  auto conn = Connection::open({.path = dir.path() / "app.db"});
  EXPECT_TRUE(conn.has_value()) << conn.error().to_string();
  return std::move(*conn);
}

std::string query_text(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << stmt.error().to_string();
  EXPECT_TRUE(*stmt->step());
  return stmt->column_text(0);
}

TEST(Connection, OpensWithTheSettingsEveryPooledConnectionNeeds) {
  test_support::TempDir dir;
  auto conn = open_file(dir);
  EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_text(conn, "PRAGMA recursive_triggers"), "0");
  EXPECT_EQ(query_text(conn, "PRAGMA busy_timeout"), "5000");

  // SQL-level extension loading is off.
  auto load = conn.execute("SELECT load_extension('/nonexistent/ext.so')");
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().to_string(), "error returned from database: (code: 1) not authorized");
}

TEST(Connection, IsDefensiveAndItsFilesAreTheOwnersOnly) {
  test_support::TempDir dir;
  const auto previous = ::umask(022);
  auto conn = open_file(dir);
  ::umask(previous);
  ASSERT_TRUE(conn.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  int defensive = 0;
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  EXPECT_EQ(defensive, 1);
  // SQL that would corrupt the file on purpose fails.
  ASSERT_TRUE(conn.execute("PRAGMA writable_schema = ON"));
  auto corrupt = conn.execute("UPDATE sqlite_master SET sql = 'garbage' WHERE name = 't'");
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM t"), "1");
}

TEST(Connection, AProgressCheckStopsTheRunningStatement) {
  test_support::TempDir dir;
  auto conn = open_file(dir);
  std::atomic<bool> stop{false};
  int checks = 0;
  conn.set_progress_check([&] {
    ++checks;
    return stop.load();
  });
  EXPECT_EQ(query_text(conn, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c"), "100000");
  EXPECT_GT(checks, 0);
  std::thread stopper([&] { stop.store(true); });
  auto endless = conn.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  stopper.join();
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().to_string(), "error returned from database: (code: 9) interrupted");
  conn.clear_progress_check();
  EXPECT_EQ(query_text(conn, "SELECT 1"), "1");
}

TEST(Connection, BindsAndReadsEveryStorageClass) {
  auto conn = *Connection::open({});
  ASSERT_TRUE(conn.execute("CREATE TABLE t(v)"));
  auto insert = *conn.prepare("INSERT INTO t VALUES (?)");
  const std::vector<std::uint8_t> bytes{0x00, 0xFF};
  const std::vector<std::function<std::expected<void, Error>(Statement&)>> binders{
      [](Statement& s) { return s.bind_int64(1, -9223372036854775807 - 1); },
      [](Statement& s) { return s.bind_double(1, 2.5); },
      [](Statement& s) { return s.bind_text(1, "héllo"); },
      [&](Statement& s) { return s.bind_blob(1, bytes); },
      [](Statement& s) { return s.bind_blob(1, {}); },
      [](Statement& s) { return s.bind_null(1); },
  };
  for (const auto& bind : binders) {
    ASSERT_TRUE(bind(insert));
    ASSERT_TRUE(insert.run());
    insert.reset();
  }

  auto select = *conn.prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::integer);
  EXPECT_EQ(select.column_int64(0), std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::real);
  EXPECT_EQ(select.column_double(0), 2.5);
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::text);
  EXPECT_EQ(select.column_text(0), "héllo");
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::blob);
  EXPECT_EQ(select.column_blob(0), bytes);
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::blob);  // empty, not NULL
  EXPECT_TRUE(select.column_blob(0).empty());
  ASSERT_TRUE(*select.step());
  EXPECT_EQ(select.column_type(0), ValueType::null);
  EXPECT_FALSE(*select.step());
  EXPECT_EQ(select.column_name(0), "v");
}

TEST(Connection, ReadsInvalidUtf8WithReplacementCharacters) {
  auto conn = *Connection::open({});
  struct Case {
    std::string stored;
    std::string read;
  };
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                            // truncated two-byte sequence
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                // one replacement for the maximal subpart
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte bad
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // a valid four-byte sequence stays
  };
  for (const auto& c : cases) {
    auto stmt = *conn.prepare("SELECT CAST(? AS TEXT)");
    ASSERT_TRUE(stmt.bind_blob(1, std::span(reinterpret_cast<const std::uint8_t*>(c.stored.data()), c.stored.size())));
    ASSERT_TRUE(*stmt.step());
    EXPECT_EQ(stmt.column_text(0), c.read) << c.stored;
  }
}

TEST(Connection, ErrorsCarrySqliteCodeAndMessage) {
  auto conn = *Connection::open({});
  auto missing = conn.prepare("SELECT * FROM missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::database);
  EXPECT_EQ(missing.error().code(), SQLITE_ERROR);
  EXPECT_EQ(missing.error().to_string(), "error returned from database: (code: 1) no such table: missing");

  ASSERT_TRUE(conn.execute("CREATE TABLE u(id INTEGER PRIMARY KEY, v UNIQUE); INSERT INTO u(v) VALUES (1)"));
  auto duplicate = conn.execute("INSERT INTO u(v) VALUES (1)");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().code(), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(duplicate.error().to_string(), "error returned from database: (code: 2067) UNIQUE constraint failed: u.v");

  auto stmt = *conn.prepare("SELECT ?");
  auto out_of_range = stmt.bind_int64(2, 1);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().code(), SQLITE_RANGE);
}

TEST(Connection, TransactionDepthFollowsBeginCommitAndRollback) {
  auto conn = *Connection::open({});
  ASSERT_TRUE(conn.execute("CREATE TABLE t(v)"));
  ASSERT_TRUE(conn.begin("BEGIN IMMEDIATE"));
  ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(conn.begin());  // a savepoint inside
  ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(conn.transaction_depth(), 2u);
  ASSERT_TRUE(conn.rollback());  // undoes only the inner level
  EXPECT_EQ(conn.transaction_depth(), 1u);
  EXPECT_TRUE(conn.in_transaction());
  ASSERT_TRUE(conn.commit());
  EXPECT_EQ(conn.transaction_depth(), 0u);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(query_text(conn, "SELECT group_concat(v) FROM t"), "1");

  // A transaction SQLite already ended on its own: rollback only resets the depth.
  ASSERT_TRUE(conn.begin());
  ASSERT_TRUE(conn.execute("ROLLBACK"));
  EXPECT_EQ(conn.transaction_depth(), 1u);
  EXPECT_TRUE(conn.rollback());
  EXPECT_EQ(conn.transaction_depth(), 0u);
}

TEST(Connection, InTransactionCommitsASuccessAndRollsBackAFailure) {
  auto conn = *Connection::open({});
  ASSERT_TRUE(conn.execute("CREATE TABLE t(v)"));
  auto kept = in_transaction(conn, [&] { return conn.execute("INSERT INTO t VALUES (1)"); }, "BEGIN IMMEDIATE");
  EXPECT_TRUE(kept);
  auto undone = in_transaction(conn, [&]() -> std::expected<int, Error> {
    if (auto inserted = conn.execute("INSERT INTO t VALUES (2)"); !inserted) return std::unexpected(inserted.error());
    if (auto inserted = conn.execute("INSERT INTO missing VALUES (3)"); !inserted) return std::unexpected(inserted.error());
    return 0;
  });
  ASSERT_FALSE(undone);
  EXPECT_NE(undone.error().to_string().find("no such table: missing"), std::string::npos) << undone.error().to_string();
  EXPECT_EQ(conn.transaction_depth(), 0u);
  EXPECT_EQ(query_text(conn, "SELECT group_concat(v) FROM t"), "1");
}

TEST(Connection, CachedStatementsAreResetForTheNextUse) {
  auto conn = *Connection::open({});
  for (int i = 0; i < 3; ++i) {
    auto stmt = conn.prepare_cached("SELECT ?1 + 1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_int64(1, i));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_int64(0), i + 1);
    // Left mid-iteration on purpose: the cache resets it.
  }
  auto unbound = *conn.prepare_cached("SELECT ?1 + 1");
  ASSERT_TRUE(*unbound.step());
  EXPECT_EQ(unbound.column_type(0), ValueType::null);  // bindings were cleared
}

TEST(Connection, InterruptEndsTheRunningStatementAndIsRemembered) {
  auto conn = *Connection::open({});
  auto control = conn.control();
  EXPECT_FALSE(control.is_interrupted());
  std::atomic<bool> started{false};
  sqlite3_progress_handler(conn.raw(), 1000, [](void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return 0;
  }, &started);
  std::thread interrupter([&] {
    while (!started.load()) std::this_thread::yield();
    EXPECT_TRUE(control.interrupt());
  });
  auto endless = conn.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  interrupter.join();
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().code(), SQLITE_INTERRUPT);
  EXPECT_TRUE(control.is_interrupted());

  sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(conn.execute("SELECT 1"));  // the next statement starts afresh
  EXPECT_FALSE(control.is_interrupted());
}

TEST(Connection, AuthorizerCanRefuseAndBeCleared) {
  auto conn = *Connection::open({});
  auto cached = [&] { return conn.prepare_cached("SELECT 1"); };
  ASSERT_TRUE(cached());  // prepared before the authorizer, kept in the cache
  conn.set_authorizer([](const AuthorizerRequest& request) {
    return request.action == SQLITE_ATTACH || request.action == SQLITE_SELECT ? AuthorizerVerdict::deny
                                                                             : AuthorizerVerdict::allow;
  });
  auto attach = conn.execute("ATTACH DATABASE ':memory:' AS other");
  ASSERT_FALSE(attach.has_value());
  EXPECT_EQ(attach.error().code(), SQLITE_AUTH);
  auto stale = cached();
  ASSERT_TRUE(stale.has_value());
  EXPECT_FALSE(stale->step().has_value());  // re-prepared under the new authorizer

  conn.clear_authorizer();
  EXPECT_TRUE(conn.execute("ATTACH DATABASE ':memory:' AS other"));
}

// Named authorizers keep their statements prepared; none may hand out a statement prepared without it,
// and a statement kept across a schema change comes back prepared for the new schema.
TEST(Connection, NamedAuthorizersKeepTheirOwnStatements) {
  auto conn = *Connection::open({});
  ASSERT_TRUE(conn.execute("CREATE TABLE t(a); INSERT INTO t VALUES (1)"));
  const auto no_hex = std::make_shared<const NamedAuthorizer>(NamedAuthorizer{"no hex", [](const AuthorizerRequest& r) {
    return r.action == SQLITE_FUNCTION && std::string_view(r.arg2) == "hex" ? AuthorizerVerdict::deny
                                                                           : AuthorizerVerdict::allow;
  }});
  const std::string_view sql = "SELECT hex(a) FROM t";
  auto columns_of = [&](std::string_view text) -> std::expected<int, Error> {
    auto stmt = conn.prepare_cached(text);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->column_count();
  };

  conn.use_authorizer(no_hex);
  conn.use_authorizer(nullptr);  // from here on switching re-prepares nothing
  ASSERT_TRUE(columns_of(sql));  // cached with no authorizer in force
  conn.use_authorizer(no_hex);
  auto refused = columns_of(sql);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("not authorized"), std::string::npos) << refused.error().to_string();

  conn.use_authorizer(nullptr);
  EXPECT_TRUE(columns_of(sql));  // the statement cached without an authorizer is still there

  conn.use_authorizer(no_hex);
  EXPECT_EQ(columns_of("SELECT * FROM t"), 1);
  ASSERT_TRUE(conn.execute("ALTER TABLE t ADD COLUMN b"));
  EXPECT_EQ(columns_of("SELECT * FROM t"), 2);  // re-prepared, not the stale single column

  // The plain authorizer replaces the named one.
  conn.set_authorizer([](const AuthorizerRequest& r) {
    return r.action == SQLITE_SELECT ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
  });
  EXPECT_FALSE(columns_of("SELECT * FROM t"));
  conn.clear_authorizer();
  EXPECT_EQ(columns_of("SELECT * FROM t"), 2);
}

}  // namespace
}  // namespace db_core
