#include "db-change/change_notifier.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "async/testing.hpp"
#include "test-support/temp_dir.hpp"

namespace db_change {
namespace {

// A raw WAL connection with change tracking installed.
class TrackedDb {
 public:
  explicit TrackedDb(const ChangeNotifier& notifier) {
    EXPECT_EQ(sqlite3_open((dir_.path() / "app.db").c_str(), &db_), SQLITE_OK);
    exec("PRAGMA journal_mode = WAL");
    tracker_ = install_change_hooks(db_, notifier);
  }
  ~TrackedDb() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  test_support::TempDir dir_;
  sqlite3* db_ = nullptr;
  std::shared_ptr<ChangeTracker> tracker_;
};

// Everything announced so far, sorted by sequence and table.
std::vector<TableChange> drain(async::BroadcastReceiver<TableChange>& changes) {
  return async::testing::run_paused([&]() -> async::Task<std::vector<TableChange>> {
    std::vector<TableChange> got;
    for (;;) {
      auto next = co_await async::select(changes.recv(), async::sleep(std::chrono::seconds(1)));
      if (next.index() == 1) break;
      got.push_back(std::get<0>(next).value());
    }
    std::ranges::sort(got, {}, [](const TableChange& c) { return std::pair(c.sequence, c.table); });
    co_return got;
  }());
}

TEST(ChangeTracking, AnnouncesOneChangePerTablePerCommitWithTheLastKind) {
  ChangeNotifier notifier;
  TrackedDb db(notifier);
  db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, t); CREATE TABLE tags(id); CREATE TABLE links(id)");
  EXPECT_EQ(notifier.current_sequence(), 0u);
  EXPECT_EQ(notifier.latest_sequence("notes"), std::nullopt);
  auto changes = notifier.subscribe_changes();

  db.exec("BEGIN; INSERT INTO notes(t) VALUES ('a'), ('b'); UPDATE notes SET t = 'c' WHERE id = 1;"
          "DELETE FROM notes WHERE id = 2; COMMIT");
  db.exec("BEGIN; INSERT INTO notes(t) VALUES ('d'); INSERT INTO tags VALUES (1); UPDATE tags SET id = 2;"
          "INSERT INTO links VALUES (1); COMMIT");
  db.exec("SELECT * FROM notes");                    // reads announce nothing
  db.exec("BEGIN; SELECT * FROM notes; COMMIT");
  db.exec("INSERT INTO tags VALUES (3)");            // autocommit

  const std::vector<TableChange> expected{
      {"notes", 1, ChangeKind::delete_},
      {"links", 2, ChangeKind::insert},
      {"notes", 2, ChangeKind::insert},
      {"tags", 2, ChangeKind::update},
      {"tags", 3, ChangeKind::insert},
  };
  EXPECT_EQ(drain(changes), expected);
  EXPECT_EQ(notifier.current_sequence(), 3u);
  EXPECT_EQ(notifier.latest_sequence("notes"), 2u);
  EXPECT_EQ(notifier.latest_sequence("tags"), 3u);
  EXPECT_EQ(notifier.latest_sequence("TAGS"), std::nullopt);
}

TEST(ChangeTracking, RolledBackChangesAreNotAnnouncedButSavepointRollbacksAre) {
  ChangeNotifier notifier;
  TrackedDb db(notifier);
  db.exec("CREATE TABLE a(v); CREATE TABLE b(v); CREATE TABLE c(v)");
  auto changes = notifier.subscribe_changes();

  db.exec("BEGIN; INSERT INTO a VALUES (1); ROLLBACK");
  db.exec("BEGIN; INSERT INTO b VALUES (1); SAVEPOINT sp1; INSERT INTO c VALUES (1); ROLLBACK TO sp1; COMMIT");

  // c's rows were all undone, yet it is announced with the enclosing commit.
  const std::vector<TableChange> expected{{"b", 1, ChangeKind::insert}, {"c", 1, ChangeKind::insert}};
  EXPECT_EQ(drain(changes), expected);
  EXPECT_EQ(notifier.latest_sequence("a"), std::nullopt);
}

TEST(ChangeTracking, AttachedDatabaseChangesUseTheBareTableName) {
  ChangeNotifier notifier;
  TrackedDb db(notifier);
  auto changes = notifier.subscribe_changes();
  db.exec("ATTACH DATABASE ':memory:' AS side; CREATE TABLE side.extra(v); INSERT INTO side.extra VALUES (1)");
  const std::vector<TableChange> expected{{"extra", 1, ChangeKind::insert}};
  EXPECT_EQ(drain(changes), expected);
}

TEST(ChangeTracking, LateListenersMissEarlierCommitsButSeeTheirSequence) {
  ChangeNotifier notifier;
  TrackedDb db(notifier);
  db.exec("CREATE TABLE a(v); INSERT INTO a VALUES (1)");  // nobody listens: the number is still used
  auto changes = notifier.subscribe_changes();
  db.exec("INSERT INTO a VALUES (2)");
  const std::vector<TableChange> expected{{"a", 2, ChangeKind::insert}};
  EXPECT_EQ(drain(changes), expected);
  EXPECT_EQ(notifier.latest_sequence("a"), 2u);
}

TEST(ChangeTracking, CheckpointsTheWalFromOneThousandFrames) {
  ChangeNotifier notifier;
  test_support::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "app.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t(v)", nullptr, nullptr, nullptr);
  auto tracker = install_change_hooks(db, notifier);
  const auto wal_pages = [&] {
    int log = -1;
    int done = -1;
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    return std::pair(log, done);
  };
  // Each autocommit insert adds a frame or two; far more than 1000 commits would pile up without the
  // hook's checkpoint, as the hook turned SQLite's own one off.
  for (int i = 0; i < 1500; ++i) {
    sqlite3_exec(db, "INSERT INTO t VALUES (randomblob(100))", nullptr, nullptr, nullptr);
  }
  const auto [log, done] = wal_pages();
  EXPECT_LT(log, 1000);
  EXPECT_EQ(notifier.current_sequence(), 1500u);
  sqlite3_close(db);
}

}  // namespace
}  // namespace db_change
