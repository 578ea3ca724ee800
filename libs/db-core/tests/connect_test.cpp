#include "db-core/connect.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "async/select.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "test-support/temp_dir.hpp"

namespace db_core {
namespace {

using namespace std::chrono_literals;
using async::Task;

Task<std::expected<std::int64_t, Error>> count_rows(PooledConnection& conn) {
  co_return co_await conn.run([](Connection& c) -> std::expected<std::int64_t, Error> {
    auto stmt = c.prepare_cached("SELECT count(*) FROM items");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto row = stmt->step(); !row) return std::unexpected(row.error());
    return stmt->column_int64(0);
  });
}

Task<void> exec(PooledConnection& conn, std::string sql) {
  auto done = co_await conn.run([&](Connection& c) { return c.execute(sql); });
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
}

// Under heavy load a writer can lose to the others for the whole busy timeout: it tries again.
Task<std::expected<Transaction, Error>> begin_immediate(PooledConnection& conn) {
  for (;;) {
    auto tx = co_await conn.begin("BEGIN IMMEDIATE");
    if (tx || (tx.error().code() & 0xff) != SQLITE_BUSY) co_return std::move(tx);
  }
}

TEST(DbCoreConnect, ConcurrentWritersLoseNothingAndEveryCommitIsAnnouncedOnceVisible) {
  constexpr int kWriters = 8;
  constexpr int kCommitsEach = 25;
  constexpr int kCommits = kWriters * kCommitsEach;
  test_support::TempDir dir;
  async::Runtime runtime(async::Runtime::Options{.threads = 4});
  runtime.block_on([&]() -> Task<void> {
    DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    auto db = *co_await db_core_connect(config);
    {
      auto conn = *co_await db.acquire();
      co_await exec(conn, "CREATE TABLE items(writer INTEGER, n INTEGER)");
    }
    co_await async::sleep(10ms);  // the table's own announcement goes out before we listen

    // The listener reads on a pooled connection of its own each time it hears of a commit.
    auto changes = db.change_notifier().subscribe_changes();
    auto listener = async::spawn([](Db db, async::BroadcastReceiver<db_change::TableChange> changes,
                                    int expected) -> Task<std::vector<std::uint64_t>> {
      std::vector<std::uint64_t> sequences;
      while (static_cast<int>(sequences.size()) < expected) {
        auto change = co_await changes.recv();
        EXPECT_TRUE(change.has_value());
        EXPECT_EQ(change->table, "items");
        sequences.push_back(change->sequence);
        auto conn = co_await db.acquire();
        auto seen = co_await count_rows(*conn);
        EXPECT_GE(*seen, static_cast<std::int64_t>(sequences.size())) << "announced before visible";
      }
      co_return sequences;
    }(db, std::move(changes), kCommits));

    std::atomic<int> reads{0};
    std::atomic<bool> writing{true};
    std::vector<async::JoinHandle<void>> tasks;
    for (int w = 0; w < kWriters; ++w) {
      tasks.push_back(async::spawn([](Db db, int w) -> Task<void> {
        for (int n = 0; n < kCommitsEach; ++n) {
          auto conn = co_await db.acquire();
          EXPECT_TRUE(conn.has_value()) << conn.error().to_string();
          if (!conn) co_return;
          auto tx = co_await begin_immediate(*conn);
          EXPECT_TRUE(tx.has_value()) << tx.error().to_string();
          if (!tx) co_return;  // a failure, not a crash
          co_await tx->run([&](Connection& c) {
            return c.execute("INSERT INTO items VALUES (" + std::to_string(w) + ", " + std::to_string(n) + ")");
          });
          EXPECT_TRUE(co_await tx->commit());
        }
      }(db, w)));
    }
    for (int r = 0; r < 4; ++r) {
      tasks.push_back(async::spawn([](Db db, std::atomic<int>& reads, std::atomic<bool>& writing) -> Task<void> {
        while (writing.load()) {
          auto conn = co_await db.acquire();
          EXPECT_TRUE((co_await count_rows(*conn)).has_value());
          ++reads;
        }
      }(db, reads, writing)));
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_TRUE((co_await tasks[w].join()).has_value());
    writing = false;
    for (std::size_t r = kWriters; r < tasks.size(); ++r) EXPECT_TRUE((co_await tasks[r].join()).has_value());

    auto conn = *co_await db.acquire();
    EXPECT_EQ(*co_await count_rows(conn), kCommits);
    auto sequences = *co_await listener.join();
    const std::set<std::uint64_t> distinct(sequences.begin(), sequences.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCommits));
    EXPECT_EQ(*distinct.rbegin() - *distinct.begin() + 1, static_cast<std::uint64_t>(kCommits));  // no gaps
    EXPECT_EQ(db.change_notifier().current_sequence(), *distinct.rbegin());
    EXPECT_GT(reads.load(), 0);
    EXPECT_LE(db.status().open, 4u);
  }());
}

TEST(DbCoreConnect, ReadersAreNotBlockedByAnOpenWriteTransaction) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    auto db = *co_await db_core_connect(config);
    auto writer = *co_await db.acquire();
    co_await exec(writer, "CREATE TABLE items(v); INSERT INTO items VALUES (1)");
    auto tx = *co_await writer.begin("BEGIN IMMEDIATE");
    co_await tx.run([](Connection& c) { return c.execute("INSERT INTO items VALUES (2)"); });

    auto reader = *co_await db.acquire();
    auto started = async::Clock::global().now();
    EXPECT_EQ(*co_await count_rows(reader), 1);  // the committed state, at once
    EXPECT_EQ(async::Clock::global().now(), started);

    // A second writer cannot take the write lock (no busy wait here, to keep the test off the wall clock);
    // the first commits unharmed.
    auto other = co_await reader.run([](Connection& c) {
      sqlite3_busy_timeout(c.raw(), 0);
      return c.execute("INSERT INTO items VALUES (3)");
    });
    EXPECT_EQ(other.error().code(), 5);  // SQLITE_BUSY
    EXPECT_TRUE(co_await tx.commit());
    EXPECT_EQ(*co_await count_rows(reader), 2);
  }());
}

TEST(DbCoreConnect, InMemoryDatabaseHasOneConnectionThatIsNeverRetired) {
  async::testing::run_paused([&]() -> Task<void> {
    auto db = *co_await db_core_connect(DbCoreConfig{});
    {
      auto conn = *co_await db.acquire();
      co_await exec(conn, "CREATE TABLE items(v); INSERT INTO items VALUES (1)");
      co_await async::sleep(1801s);
    }
    co_await async::sleep(700s);
    auto conn = *co_await db.acquire();
    EXPECT_EQ(*co_await count_rows(conn), 1);  // still the same database
    EXPECT_EQ(db.status().open, 1u);
    auto second = co_await db.acquire();
    EXPECT_EQ(second.error().to_string(), "pool timed out while waiting for an open connection");
  }());
}

TEST(DbCoreConnect, OpenFailureComesBackAsDbCoreError) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    DbCoreConfig config{.path = dir.path()};  // a directory
    auto db = co_await db_core_connect(config);
    EXPECT_EQ(db.error().to_string(), "error returned from database: (code: 14) unable to open database file");
    // Missing directories on the way are created.
    DbCoreConfig nested_config{.path = dir.path() / "a" / "b" / "app.db"};
    auto nested = co_await db_core_connect(nested_config);
    EXPECT_TRUE(nested.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "app.db"));
    if (nested) co_await nested->close();
  }());
}

}  // namespace
}  // namespace db_core

namespace db_core {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A damaged library stays as it is: once writes are refused, a write on a connection borrowed before
// (in a transaction it began) and on another fails with the sentence, reads go on, and the last close
// does not copy the write-ahead log into the file.
TEST(DbCoreConnect, RefusedWritesLeaveTheFileAsItIsWhileReadsGoOn) {
  const std::string sentence = "The library is damaged: nothing more is written into it.";
  test_support::TempDir dir;
  const auto path = dir.path() / "app.db";
  std::string before;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  runtime.block_on([&]() -> Task<void> {
    DbCoreConfig config{.max_connections = 2, .path = path};
    auto db = *co_await db_core_connect(config);
    auto held = *co_await db.acquire();
    co_await exec(held, "PRAGMA wal_autocheckpoint = 0; CREATE TABLE items(n INTEGER); INSERT INTO items VALUES (1)");
    before = file_bytes(path);
    std::string immediate = "BEGIN IMMEDIATE";
    auto tx = *co_await held.begin(immediate);
    auto second = *co_await db.acquire();
    db.refuse_writes(sentence);
    EXPECT_EQ(db.write_refusal(), sentence);

    auto write = [](Connection& c) { return c.execute("INSERT INTO items VALUES (2)"); };
    auto in_transaction = co_await tx.run(write);
    EXPECT_FALSE(in_transaction.has_value());
    EXPECT_EQ(in_transaction ? std::string() : in_transaction.error().to_string(), sentence);
    EXPECT_TRUE((co_await tx.rollback()).has_value());
    auto other = co_await second.run(write);
    EXPECT_FALSE(other.has_value());
    EXPECT_EQ(other ? std::string() : other.error().to_string(), sentence);
    EXPECT_EQ(*co_await count_rows(second), 1);
    co_await std::move(held).release();
    co_await std::move(second).release();
    co_await db.close();
    EXPECT_TRUE(db.join_workers(std::chrono::seconds(5)));
  }());
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "app.db-wal"));
}

TEST(DbCoreError, StorageFaultsByCodeAndByText) {
  struct Case {
    int code;
    std::string message;
    StorageFault fault;
  };
  const std::vector<Case> cases{
      {SQLITE_CORRUPT, "database disk image is malformed", StorageFault::damaged},
      {SQLITE_CORRUPT_INDEX, "database disk image is malformed", StorageFault::damaged},
      {SQLITE_NOTADB, "file is not a database", StorageFault::damaged},
      {SQLITE_FULL, "database or disk is full", StorageFault::disk_full},
      {SQLITE_IOERR_SHMSIZE, "disk I/O error (No space left on device)", StorageFault::disk_full},
      {SQLITE_IOERR_WRITE, "disk I/O error", StorageFault::none},
      {SQLITE_BUSY, "database is locked", StorageFault::none},
      {SQLITE_READONLY, "attempt to write a readonly database", StorageFault::no_access},
      {SQLITE_READONLY_CANTINIT, "attempt to write a readonly database", StorageFault::no_access},
      {SQLITE_PERM, "access permission denied", StorageFault::no_access},
      {SQLITE_CANTOPEN, "unable to open database file (Permission denied)", StorageFault::no_access},
      {SQLITE_CANTOPEN, "unable to open database file (Read-only file system)", StorageFault::no_access},
      {SQLITE_IOERR_WRITE, "disk I/O error (Operation not permitted)", StorageFault::no_access},
      {SQLITE_CANTOPEN, "unable to open database file", StorageFault::none},
  };
  for (const auto& c : cases) {
    const auto error = Error::database(c.code, c.message);
    EXPECT_EQ(storage_fault(error), c.fault) << c.code;
    EXPECT_EQ(storage_fault_in("failed to open application database: " + error.to_string()), c.fault) << c.code;
    EXPECT_EQ(storage_fault(DbCoreError(error)), c.fault) << c.code;
  }
  EXPECT_EQ(storage_fault(Error::other("database disk image is malformed")), StorageFault::none);
  EXPECT_EQ(storage_fault_in("error returned from database: (code: x) y"), StorageFault::none);
}

}  // namespace
}  // namespace db_core
