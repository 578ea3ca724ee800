#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "async/testing.hpp"
#include "db-change/change_notifier.hpp"
#include "test-support/temp_dir.hpp"

namespace db_change {
namespace {

void count_call(sqlite3_context* context, int, sqlite3_value**) {
  ++*static_cast<int*>(sqlite3_user_data(context));
  sqlite3_result_null(context);
}

// A WAL connection with the sync hooks, and a stand-in `rezavoviv_terminate()` that counts its calls.
class SyncDb {
 public:
  explicit SyncDb(const ChangeNotifier& notifier, const std::string& pragmas = "") {
    EXPECT_EQ(sqlite3_open((dir_.path() / "app.db").c_str(), &db_), SQLITE_OK);
    exec(pragmas + "PRAGMA journal_mode = WAL");
    sqlite3_create_function(db_, "rezavoviv_terminate", 0, SQLITE_UTF8, &terminated_, count_call, nullptr, nullptr);
    auto tracker = install_sync_change_hooks(db_, notifier);
    EXPECT_TRUE(tracker.has_value());
    if (tracker) tracker_ = *tracker;
  }
  ~SyncDb() { close(); }

  void close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }
  // The script's outcome: SQLITE_OK or the first failing statement's code.
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  int terminated() const { return terminated_; }
  std::filesystem::path path() const { return dir_.path() / "app.db"; }

 private:
  test_support::TempDir dir_;
  sqlite3* db_ = nullptr;
  int terminated_ = 0;
  std::shared_ptr<ChangeTracker> tracker_;
};

std::vector<std::string> drain_tables(async::BroadcastReceiver<TableChange>& changes) {
  return async::testing::run_paused([&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> got;
    for (;;) {
      auto next = co_await async::select(changes.recv(), async::sleep(std::chrono::seconds(1)));
      if (next.index() == 1) break;
      got.push_back(std::to_string(std::get<0>(next)->sequence) + ":" + std::get<0>(next)->table);
    }
    std::ranges::sort(got);
    co_return got;
  }());
}

TEST(SyncObserver, PublishesCommitsFromTheWalAndDiscardsRollbacks) {
  struct Case {
    const char* name;
    std::vector<std::string> scripts;
    std::vector<std::string> announced;  // "sequence:table"
  };
  const std::vector<Case> cases{
      {"explicit commit", {"BEGIN; INSERT INTO a VALUES (1); UPDATE a SET v = 2; INSERT INTO b VALUES (1); COMMIT"},
       {"1:a", "1:b"}},
      {"autocommit", {"INSERT INTO a VALUES (1)", "DELETE FROM a WHERE v = 1"}, {"1:a", "2:a"}},
      {"rollback", {"BEGIN; INSERT INTO a VALUES (1); ROLLBACK", "INSERT INTO b VALUES (1)"}, {"1:b"}},
      {"rollback transaction with blanks",
       {"BEGIN; INSERT INTO a VALUES (1);  rollback\ttransaction;", "INSERT INTO b VALUES (1)"},
       {"1:b"}},
      {"rollback to a savepoint keeps the changes pending",
       {"BEGIN; INSERT INTO a VALUES (1); SAVEPOINT sp; INSERT INTO b VALUES (1); ROLLBACK TO sp; COMMIT"},
       {"1:a", "1:b"}},
      {"automatic rollback after an error",
       {"BEGIN; INSERT INTO a VALUES (1); INSERT INTO u VALUES (1); INSERT INTO u VALUES (1)",
        "INSERT INTO b VALUES (1)"},
       {"1:b"}},
      {"temporary and attached tables", {"INSERT INTO temp.t VALUES (1); INSERT INTO side.s VALUES (1)"}, {}},
      {"reads", {"SELECT * FROM a", "BEGIN; SELECT * FROM a; COMMIT"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeNotifier notifier;
    SyncDb db(notifier);
    ASSERT_EQ(db.exec("CREATE TABLE a(v); CREATE TABLE b(v); CREATE TABLE u(v UNIQUE ON CONFLICT ROLLBACK);"
                      "CREATE TEMP TABLE t(v); ATTACH ':memory:' AS side; CREATE TABLE side.s(v)"),
              SQLITE_OK);
    auto changes = notifier.subscribe_changes();
    for (const auto& script : c.scripts) db.exec(script);
    EXPECT_EQ(drain_tables(changes), c.announced);
  }
}

TEST(SyncObserver, ChangesOfAnUnfinishedTransactionAreDiscardedAtClose) {
  ChangeNotifier notifier;
  SyncDb db(notifier);
  db.exec("CREATE TABLE a(v)");
  auto changes = notifier.subscribe_changes();
  db.exec("BEGIN; INSERT INTO a VALUES (1)");
  db.close();
  EXPECT_EQ(drain_tables(changes), std::vector<std::string>{});
  EXPECT_EQ(notifier.latest_sequence("a"), std::nullopt);
}

TEST(SyncObserver, CloseTerminatesTheExtensionOnce) {
  ChangeNotifier notifier;
  SyncDb db(notifier);
  db.exec("CREATE TABLE a(v); INSERT INTO a VALUES (1)");
  EXPECT_EQ(db.terminated(), 0);
  db.close();
  EXPECT_EQ(db.terminated(), 1);
}

TEST(SyncObserver, CheckpointsOnceACommitLeavesOneThousandFrames) {
  // 512-byte pages: a blob of n bytes takes about n / 508 overflow pages, one WAL frame each.
  for (const auto& [bytes, checkpointed] : std::vector<std::pair<int, bool>>{{400 * 508, false}, {1100 * 508, true}}) {
    SCOPED_TRACE(bytes);
    ChangeNotifier notifier;
    SyncDb db(notifier, "PRAGMA page_size = 512;");
    db.exec("CREATE TABLE a(v)");
    const auto before = std::filesystem::file_size(db.path());
    db.exec("INSERT INTO a VALUES (zeroblob(" + std::to_string(bytes) + "))");
    // A checkpoint copies the pages into the database file itself.
    EXPECT_EQ(std::filesystem::file_size(db.path()) > before + 100000, checkpointed);
  }
}

TEST(SyncObserver, TheCloseHookTerminatesEveryLaterConnection) {
  ASSERT_EQ(register_rezavoviv_close_hook(), SQLITE_OK);
  EXPECT_EQ(register_rezavoviv_close_hook(), SQLITE_OK);
  int terminated = 0;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_create_function(db, "rezavoviv_terminate", 0, SQLITE_UTF8, &terminated, count_call, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(terminated, 1);
  // A connection without the function closes as usual.
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

TEST(SyncObserver, RecognisesOnlyWholeTransactionRollbacks) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"ROLLBACK", true},
      {"rollback;", true},
      {"  rollback\ttransaction;", true},
      {"\n ROLLBACK TRANSACTION", true},
      {"ROLLBACK TO sp", false},
      {"ROLLBACK TRANSACTION TO SAVEPOINT sp", false},
      {"ROLLBACKX", false},
      {"ROLLBACK\vTO sp", false},
      {"ROLLBACK\v", false},
      {"SELECT 'ROLLBACK'", false},
      {"", false},
  };
  for (const auto& [sql, full] : cases) EXPECT_EQ(is_full_rollback(sql), full) << sql;
  EXPECT_EQ(strip_sql_keyword("  Begin immediate", "BEGIN"), std::optional<std::string_view>(" immediate"));
  EXPECT_EQ(strip_sql_keyword("BEGIN", "BEGIN"), std::optional<std::string_view>(""));
}

}  // namespace
}  // namespace db_change
