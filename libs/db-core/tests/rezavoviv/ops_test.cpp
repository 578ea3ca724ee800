// The sync operations on temp databases: the interrupt handle, the payload measurement over a scripted
// chunk table, the reconciliation's preconditions, and, against the relay on 127.0.0.1, the start
// sequence, a send and receive between two pools, a status read and an unconfirmed send reconciled.
#include <gtest/gtest.h>

#include <thread>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "db-core/rezavoviv/ops/payload.hpp"
#include "db-core/rezavoviv/ops/recovery.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "db-core/rezavoviv/ops/session.hpp"
#include "db-core/rezavoviv/ops/transport.hpp"
#include "db-core/rezavoviv/ops/write_filter.hpp"
#include "rezavoviv/api.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/temp_home.hpp"

namespace db_core::rezavoviv_ops {
namespace {

using namespace std::chrono_literals;
using ::rezavoviv::NetworkStatus;
using ::rezavoviv::RezavovivTableSpec;
using async::Task;

constexpr const char* kRecords =
    "CREATE TABLE e2ee_records (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', payload TEXT)";

std::int64_t integer(Connection& c, const std::string& sql) {
  auto statement = c.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement || !statement->step().value_or(false)) return -1;
  return statement->column_int64(0);
}

// Interrupt handle

TEST(InterruptHandle, OneArmedCallAtATimeAndADroppedGuardClearsItsArming) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = Db::open_lazy({.path = dir.path() / "a.db"}, {});
    auto conn = co_await db.acquire();
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    auto handle = std::make_shared<InterruptHandle>();
    EXPECT_FALSE(handle->interrupt());  // nothing armed

    auto first = co_await handle->arm(*conn);
    EXPECT_TRUE(first.has_value());
    auto second = co_await handle->arm(*conn);
    EXPECT_FALSE(second.has_value());
    if (!second) {
      EXPECT_EQ(second.error().to_string(), "encountered unexpected or invalid data: another RezavOviv network operation is already interruptible");
    }
    EXPECT_TRUE(handle->interrupt());
    EXPECT_TRUE(handle->interrupt());  // still armed; the flag is already up
    EXPECT_TRUE(co_await handle->disarm(std::move(*first), *conn));
    EXPECT_FALSE(handle->armed());

    {
      auto again = co_await handle->arm(*conn);  // as a cancelled task would leave it
      EXPECT_TRUE(again.has_value());
      EXPECT_TRUE(handle->armed());
    }
    EXPECT_FALSE(handle->armed());
    EXPECT_EQ(handle->generation(), 2u);
    EXPECT_TRUE(co_await handle->arm(*conn));
  }());
}

TEST(InterruptHandle, ALongArmedCallIsCutShortFromAnotherThread) {
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  runtime.block_on([&]() -> Task<void> {
    auto db = Db::open_lazy({.path = dir.path() / "a.db"}, {});
    auto conn = co_await db.acquire();
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    auto handle = std::make_shared<InterruptHandle>();
    std::atomic<bool> done{false};
    // An interrupt raised before the statement starts is lost, so keep raising it until the call ends.
    std::jthread interrupter([&] {
      while (!done.load()) {
        handle->interrupt();
        std::this_thread::sleep_for(2ms);
      }
    });
    auto outcome = co_await run_armed(*handle, *conn, [](Connection& c) -> std::expected<void, Error> {
      return c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    });
    done = true;
    EXPECT_FALSE(outcome.has_value());
    if (!outcome) {
      EXPECT_EQ(outcome.error().code(), 9) << outcome.error().to_string();
    }
    EXPECT_FALSE(handle->armed());
  }());
}

// Pending payload over a scripted chunk table: rows keyed by the upper version asked for.

struct Chunk {
  std::int64_t until, size, rows, watermark, is_final, min;
};

struct PayloadCase {
  const char* name;
  std::optional<std::int64_t> checkpoint;
  std::vector<Chunk> chunks;
  std::string expected;  // summary or error text
};

std::string describe(const Result<PendingSendSummary>& summary) {
  if (!summary) return summary.error().to_string();
  const auto& s = *summary;
  return "w=" + (s.watermark_db_version ? std::to_string(*s.watermark_db_version) : std::string("none")) +
         " start=" + std::to_string(s.start_db_version) + " rows=" + std::to_string(s.rows) +
         " bytes=" + std::to_string(s.bytes) + " chunks=" + std::to_string(s.chunks) +
         (s.complete ? " complete" : "") + (s.fits ? " fits" : "") + (s.partial ? " partial" : "");
}

TEST(PendingPayload, MeasurementLimitsAndThePrefixSearch) {
  constexpr std::int64_t MiB = 1024 * 1024;
  auto repeat = [](int n, Chunk chunk, bool last_final) {
    std::vector<Chunk> out(n, chunk);
    for (auto& c : out) c.is_final = 0;
    if (last_final) out.back().is_final = 1;
    return out;
  };
  auto join = [](std::vector<Chunk> a, const std::vector<Chunk>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<PayloadCase> cases{
      {"nothing pending", 7, {}, "w=none start=7 rows=0 bytes=0 chunks=0 complete fits"},
      {"no checkpoint row reads 0", std::nullopt, {{0, 10, 1, 3, 1, 1}}, "w=3 start=0 rows=1 bytes=10 chunks=1 complete fits"},
      {"eight chunks fit", 0, repeat(8, {0, 1, 1, 5, 0, 1}, true), "w=5 start=0 rows=8 bytes=8 chunks=8 complete fits"},
      {"exactly 4096 rows and 32 MiB fit", 0, {{0, 32 * MiB, 4096, 5, 1, 1}},
       "w=5 start=0 rows=4096 bytes=33554432 chunks=1 complete fits"},
      {"4097 rows in one version: the last scan ignores rows", 0, {{0, 100, 4097, 5, 1, 5}, {5, 100, 4097, 5, 1, 5}},
       "w=5 start=0 rows=4097 bytes=100 chunks=1 complete fits"},
      {"33554433 bytes in one version are too large", 0, {{0, 32 * MiB + 1, 1, 5, 1, 5}, {5, 32 * MiB + 1, 1, 5, 1, 5}},
       "rezavoviv outbound payload exceeds the safe send limit: observed 1 chunks, 1 rows, and 33554433 bytes (limits: 8 "
       "chunks, 4096 rows, and 33554432 bytes)"},
      {"three chunks and no final one", 0, repeat(3, {0, 1, 1, 5, 0, 1}, false),
       "rezavoviv outbound payload exceeds the safe send limit: observed 3 chunks, 3 rows, and 3 bytes (limits: 8 "
       "chunks, 4096 rows, and 33554432 bytes)"},
      {"nine chunks: the first halving point fits, a prefix", 0,
       join(repeat(9, {0, 1, 1, 9, 0, 1}, true), {{5, 1, 1, 5, 1, 1}}), "w=5 start=0 rows=1 bytes=1 chunks=1 complete fits partial"},
      {"a higher version 10,000 rows in 1 MiB: the prefix below it", 0,
       {{0, 1 * MiB, 10000, 9, 1, 1}, {5, 10, 2, 5, 1, 1}}, "w=5 start=0 rows=2 bytes=10 chunks=1 complete fits partial"},
      {"a chunk at the checkpoint", 4, {{0, 1, 1, 5, 1, 4}}, "io error: rezavoviv pending payload scan returned an invalid version window"},
      {"a watermark below the chunk", 0, {{0, 1, 1, 3, 1, 4}}, "io error: rezavoviv pending payload scan returned an invalid version window"},
      {"a negative size", 0, {{0, -1, 1, 5, 1, 1}}, "io error: rezavoviv pending payload scan returned a negative payload size"},
      {"a negative row count", 0, {{0, 1, -1, 5, 1, 1}}, "io error: rezavoviv pending payload scan returned a negative row count"},
      {"two watermarks", 0, {{0, 1, 1, 5, 0, 1}, {0, 1, 1, 6, 1, 1}}, "io error: rezavoviv pending payload scan returned inconsistent watermarks"},
      {"a negative checkpoint", -5, {}, "io error: rezavoviv send checkpoint is negative"},
      {"a huge chunk ends the scan", 0, {{0, INT64_MAX, 1, 5, 0, 1}, {0, INT64_MAX, 1, 5, 0, 1}, {0, INT64_MAX, 1, 5, 1, 1}},
       "rezavoviv outbound payload exceeds the safe send limit: observed 1 chunks, 1 rows, and 9223372036854775807 "
       "bytes (limits: 8 chunks, 4096 rows, and 33554432 bytes)"},
  };
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = Db::open_lazy({.path = dir.path() / "p.db"}, {});
    auto conn = co_await db.acquire();
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    auto shared = std::make_shared<InterruptHandle>();
    for (const auto& c : cases) {
      auto ready = co_await conn->run([&](Connection& sql) -> std::expected<void, Error> {
        if (auto done = sql.execute(
                "DROP TABLE IF EXISTS rezavoviv_payload_chunks; DROP TABLE IF EXISTS rezavoviv_settings;"
                "CREATE TABLE rezavoviv_payload_chunks (until_db_version, payload_size, rows, watermark_db_version, "
                "is_final, db_version_min); CREATE TABLE rezavoviv_settings (key TEXT PRIMARY KEY, value)");
            !done)
          return done;
        if (c.checkpoint) {
          if (auto done = sql.execute("INSERT INTO rezavoviv_settings VALUES ('send_dbversion', '" +
                                      std::to_string(*c.checkpoint) + "')");
              !done)
            return done;
        }
        for (const auto& k : c.chunks) {
          auto done = sql.execute("INSERT INTO rezavoviv_payload_chunks VALUES (" + std::to_string(k.until) + ", " +
                                  std::to_string(k.size) + ", " + std::to_string(k.rows) + ", " +
                                  std::to_string(k.watermark) + ", " + std::to_string(k.is_final) + ", " +
                                  std::to_string(k.min) + ")");
          if (!done) return done;
        }
        return {};
      });
      EXPECT_TRUE(ready.has_value()) << c.name;
      EXPECT_EQ(describe(co_await rezavoviv_check_send_limit(*conn, *shared)), c.expected) << c.name;
      EXPECT_FALSE(shared->armed()) << c.name;
    }
  }());
}

TEST(PendingPayload, TotalsSaturateInsteadOfWrapping) {
  test_support::TempDir dir;
  auto conn = Connection::open({.path = dir.path() / "s.db"}).value();
  ASSERT_TRUE(conn.execute(
      "CREATE TABLE rezavoviv_settings (key TEXT PRIMARY KEY, value);"
      "CREATE TABLE rezavoviv_payload_chunks (until_db_version, payload_size, rows, watermark_db_version, is_final, "
      "db_version_min); INSERT INTO rezavoviv_payload_chunks VALUES (0, 9223372036854775807, 9223372036854775807, 5, 0, "
      "1), (0, 9223372036854775807, 9223372036854775807, 5, 0, 1), (0, 9223372036854775807, 9223372036854775807, 5, 1, "
      "1)"));
  auto scan = rezavoviv_pending_payload_scan(conn, std::nullopt, {UINT64_MAX, UINT64_MAX, 8});
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->bytes, UINT64_MAX);
  EXPECT_EQ(scan->rows, UINT64_MAX);
  EXPECT_EQ(scan->chunks, 3u);
  EXPECT_TRUE(scan->fits);  // a total equal to its limit is within it
  EXPECT_EQ(measure_pending_payload(conn, {0, 1, 1}).error().to_string(),
            "rezavoviv pending payload limits must be greater than zero");
}

// Reconciliation preconditions, checked before anything is read.

TEST(Reconciliation, PreconditionsAndAMovedCursorLeaveTheCursorAlone) {
  const PendingSendSummary good{.watermark_db_version = 9, .start_db_version = 4, .rows = 3, .bytes = 30, .chunks = 1};
  const NetworkStatus confirmed{.last_optimistic_version = 9, .last_confirmed_version = 9};
  struct Case {
    const char* name;
    PendingSendSummary summary;
    NetworkStatus status;
  };
  auto with = [&](auto change) {
    Case c{"", good, confirmed};
    change(c);
    return c;
  };
  const std::vector<Case> cases{
      with([](Case& c) { c.name = "no watermark", c.summary.watermark_db_version.reset(); }),
      with([](Case& c) { c.name = "no chunk", c.summary.chunks = 0; }),
      with([](Case& c) { c.name = "nothing to move", c.summary.start_db_version = 9; }),
      with([](Case& c) { c.name = "incomplete", c.summary.complete = false; }),
      with([](Case& c) { c.name = "too large", c.summary.fits = false; }),
      with([](Case& c) { c.name = "a gap", c.status.gaps.push_back(nlohmann::json::object()); }),
      with([](Case& c) { c.name = "an apply failure", c.status.failures.apply = nlohmann::json("x"); }),
      with([](Case& c) { c.name = "optimistic below", c.status.last_optimistic_version = 8; }),
      with([](Case& c) { c.name = "confirmed below", c.status.last_confirmed_version = 8; }),
      with([](Case& c) { c.name = "the cursor moved since"; }),
  };
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = Db::open_lazy({.path = dir.path() / "r.db"}, {});
    auto conn = co_await db.acquire();
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    // No extension: a precondition that reaches the database would fail on the missing function.
    (void)co_await conn->run([](Connection& c) {
      return c.execute("CREATE TABLE rezavoviv_settings (key TEXT PRIMARY KEY, value);"
                       "INSERT INTO rezavoviv_settings VALUES ('send_dbversion', '6')");
    });
    for (const auto& c : cases) {
      auto moved = co_await rezavoviv_reconcile_send_cursor(c.summary, *conn, c.status);
      EXPECT_EQ(moved.has_value() ? std::string(*moved ? "moved" : "kept") : moved.error().to_string(), "kept") << c.name;
    }
    auto cursor = co_await rezavoviv_send_cursor_state(*conn);
    EXPECT_EQ(cursor.value_or(SendCursorState{}), (SendCursorState{.send_dbversion = "6"}));
    EXPECT_EQ(conn->transaction_depth(), 0u);
  }());
}

TEST(Reconciliation, TheConfirmedResultStandsInForTheSend) {
  const NetworkStatus status{.last_optimistic_version = 12, .last_confirmed_version = 11};
  auto text = [](const ::rezavoviv::NetworkResult& r) { return json::to_text(r); };
  EXPECT_EQ(text(rezavoviv_confirmed_send_result(
                {.watermark_db_version = 9, .start_db_version = 4, .bytes = UINT64_MAX, .chunks = 2}, status, false)),
            R"({"send":{"status":"synced","localVersion":9,"serverVersion":11,"chunks":2,"bytes":9223372036854775807}})");
  EXPECT_EQ(text(rezavoviv_confirmed_send_result({.start_db_version = 4}, status, true)),
            R"({"send":{"status":"out-of-sync","localVersion":4,"serverVersion":11,"chunks":0,"bytes":0}})");
  EXPECT_EQ(rezavoviv_confirmed_send_result({.start_db_version = 4, .partial = true}, status, false).send->status,
            "out-of-sync");
}

// A pool with the extension on `name`.db in `home`, holding the records table.
Task<Db> open_device(const test_support::TempHome& home, std::string name, std::size_t connections = 4) {
  DbCoreConfig settings{.max_connections = connections, .path = home.dir.path() / (name + ".db"),
                        .rezavoviv = rezavoviv_sync_extension()};
  auto db = co_await db_core_connect(std::move(settings));
  EXPECT_TRUE(db.has_value()) << db.error().to_string();
  EXPECT_TRUE(co_await db->run([](Connection& c) { return c.execute(kRecords); }));
  co_return std::move(*db);
}

const std::vector<RezavovivTableSpec> kTables{{.table_name = "e2ee_records", .enabled = true},
                                              {.table_name = "other", .enabled = false}};

TEST(SyncSession, AConnectionHeldElsewhereMakesStartAndTeardownBusy) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto laptop = co_await open_device(home, "laptop");
    auto* members = sync_members(laptop);
    ::rezavoviv::rezavoviv_set_tables(members->cells, {{.table_name = "e2ee_records", .enabled = true}});
    std::optional<PooledConnection> held;
    held.emplace(std::move(*co_await laptop.acquire()));

    const auto started = async::Clock::global().now();
    const ::rezavoviv::RezavovivRuntimeConfig settings{.connection_string = "http://127.0.0.1:1/db/x", .tables = kTables};
    auto connected = co_await rezavoviv_network_connect(laptop, settings);
    EXPECT_FALSE(connected.has_value());
    if (!connected) {
      EXPECT_EQ(connected.error().to_string(), "rezavoviv local status is busy; try again");
    }
    // The start's gathering and then its clean-up's teardown each waited out the second.
    EXPECT_EQ(async::Clock::global().now() - started, async::Duration(2s));
    EXPECT_FALSE(members->slot.connection.has_value());
    EXPECT_TRUE(members->cells.tables().empty());
    EXPECT_EQ(laptop.status().open, 1u);  // what the teardown held was closed

    held.reset();
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(laptop));
    EXPECT_FALSE(members->slot.connection.has_value());
    EXPECT_EQ(laptop.status().open, 0u);
    co_await laptop.close();
  }());
}

TEST(SyncSession, AFailedNetworkInitIsReturnedAndTheStateIsReset) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto laptop = co_await open_device(home, "laptop", 1);
    auto* members = sync_members(laptop);
    {
      std::lock_guard lock(members->runtime.mutex);
      members->runtime.state.running = true;
      members->runtime.state.network_initialized = true;
      members->runtime.state.has_unsent_changes = true;
    }
    const ::rezavoviv::RezavovivRuntimeConfig settings{.connection_string = "ftp://relay.example/db/x", .tables = kTables};
    auto connected = co_await rezavoviv_network_connect(laptop, settings);
    EXPECT_FALSE(connected.has_value());
    if (!connected) {
      EXPECT_TRUE(connected.error().to_string().starts_with("db_core error: ")) << connected.error().to_string();
    }
    EXPECT_FALSE(members->slot.connection.has_value());
    EXPECT_TRUE(members->cells.tables().empty());
    std::lock_guard lock(members->runtime.mutex);
    EXPECT_FALSE(members->runtime.state.running);
    EXPECT_FALSE(members->runtime.state.network_initialized);
    EXPECT_FALSE(members->runtime.state.has_unsent_changes.has_value());
  }());
}

TEST(SyncSession, TheWriteFilterIsInstalledAndItsVersionRecorded) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await open_device(home, "laptop", 2);
    EXPECT_TRUE(co_await db.run([](Connection& c) {
      return c.execute(
          "CREATE TABLE sync_state (id TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT "
          "'then'); CREATE TABLE rezavoviv_writable_workspaces (allowed_workspace_id TEXT PRIMARY KEY NOT NULL) STRICT;"
          "INSERT INTO rezavoviv_writable_workspaces VALUES ('w1')");
    }));
    {
      auto guard = co_await rezavoviv_lock_sync_connection(db);
      EXPECT_TRUE(co_await rezavoviv_init_table(guard->connection(), kTables, *sync_members(db)->interrupt_handle));
    }
    EXPECT_TRUE(co_await rezavoviv_install_write_filter(db));
    EXPECT_TRUE(co_await rezavoviv_record_write_filter_version(db));
    EXPECT_TRUE(co_await rezavoviv_record_write_filter_version(db));
    auto seen = co_await db.run([](Connection& c) -> std::expected<std::string, Error> {
      auto statement = c.prepare(
          "SELECT (SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND col_name = '*' AND "
          "key = 'filter') || ' | ' || value_json || ' | ' || (updated_at <> 'then') FROM sync_state");
      if (!statement) return std::unexpected(statement.error());
      if (!statement->step().value_or(false)) return std::string("no row");
      return statement->column_text(0);
    });
    EXPECT_EQ(seen.value_or(""), std::string(kWriteFilterExpression) + " | \"writable-workspaces-v1\" | 1");
    // Only rows of the writable workspaces are captured.
    auto captured = co_await db.run([](Connection& c) -> std::expected<std::int64_t, Error> {
      auto done = c.execute("INSERT INTO e2ee_records (id, workspace_id) VALUES ('a', 'w1'), ('b', 'w2')");
      if (!done) return std::unexpected(done.error());
      return integer(c, "SELECT COUNT(*) FROM rezavoviv_changes");
    });
    EXPECT_EQ(captured.value_or(-1), 1);
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(db));
    co_await db.close();
  }());
}

// The recovery send

TEST(RecoverySend, WhichSendResultsConfirmProgress) {
  using ::rezavoviv::NetworkResult;
  using ::rezavoviv::NetworkSendResult;
  struct Case {
    const char* name;
    NetworkResult result;
    bool synced;
    bool progressed;
  };
  auto send = [](std::string status, std::int64_t chunks, bool failure) {
    NetworkSendResult part{.status = std::move(status), .chunks = chunks};
    if (failure) part.last_failure = nlohmann::json("timeout");
    return NetworkResult{.send = part};
  };
  const std::vector<Case> cases{
      {"SYNCED in capitals", send("SYNCED", 0, false), true, true},
      {"out-of-sync without chunks", send("out-of-sync", 0, false), false, false},
      {"out-of-sync with chunks", send("out-of-sync", 2, false), false, true},
      {"synced with a last failure", send("synced", 0, true), false, false},
      {"chunks with a last failure", send("out-of-sync", 2, true), false, false},
      {"synced with more letters", send("synced!", 0, false), false, false},
      {"no send part", NetworkResult{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rezavoviv_send_synced(c.result), c.synced) << c.name;
    EXPECT_EQ(rezavoviv_send_progressed(c.result), c.progressed) << c.name;
  }
  const PendingPayloadUnbounded unbounded{{.rows = 120, .bytes = 40000000, .chunks = 9}};
  EXPECT_EQ(unbounded.to_string(),
            "RezavOviv pending payload is not safely bounded (9 chunks, 120 rows, 40000000 bytes)");
}

void set_runtime(SyncMembers& members, bool running, bool network_initialized) {
  std::lock_guard lock(members.runtime.mutex);
  members.runtime.state.running = running;
  members.runtime.state.network_initialized = network_initialized;
}

TEST(RecoverySend, RefusedUnlessTheSessionIsUpAndTheLoopIdleAndUnboundedPayloadsAreNotSent) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await open_device(home, "laptop", 2);
    auto* members = sync_members(db);
    {
      auto guard = co_await rezavoviv_lock_sync_connection(db);
      EXPECT_TRUE(co_await rezavoviv_init_table(guard->connection(), kTables, *members->interrupt_handle));
    }
    const std::atomic<bool> stop = false;
    auto text = [](const auto& outcome) { return outcome ? std::string("an outcome") : outcome.error().to_string(); };
    auto locks_free = [&] {
      return members->outer_lock.try_lock().has_value() && members->inner_lock.try_lock().has_value() &&
             members->slot.lock.try_lock().has_value();
    };
    EXPECT_EQ(text(co_await rezavoviv_recovery_send_pending(db, stop)), "rezavoviv runtime is not started");
    EXPECT_TRUE(locks_free());
    set_runtime(*members, true, true);
    EXPECT_EQ(text(co_await rezavoviv_recovery_send_pending(db, stop)),
              "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
    EXPECT_EQ(text(co_await rezavoviv_locked_network_status(db)),
              "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
    EXPECT_TRUE(locks_free());

    // One change of more than 32 MiB: measured (no network is needed for that) and refused.
    set_runtime(*members, false, true);
    EXPECT_TRUE(co_await db.run([](Connection& c) {
      return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('big', printf('%.*c', 33554433, 'x'))");
    }));
    auto refused = co_await rezavoviv_recovery_send_pending(db, stop);
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_TRUE(refused.error().is_unbounded());
      EXPECT_TRUE(refused.error().to_string().starts_with("RezavOviv pending payload is not safely bounded (1 chunks, 1 rows, 3355"))
          << refused.error().to_string();
    }
    EXPECT_TRUE(locks_free());
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(db));
    co_await db.close();
  }());
}

// Against the relay.

class WithRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = runtime_.block_on(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
  }
  void TearDown() override { runtime_.block_on(server_.stop()); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  ::rezavoviv::RezavovivRuntimeConfig config() const {
    return {.connection_string = base() + "/db/" + account_.id,
            .auth = ::rezavoviv::RezavovivToken{account_.token},
            .tables = kTables};
  }

  test_support::TempHome home_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(home_.dir.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
};

TEST_F(WithRelay, StartPreparesEveryConnectionAndTwoPoolsConverge) {
  runtime_.block_on([&]() -> Task<void> {
    auto laptop = co_await open_device(home_, "laptop");
    auto desktop = co_await open_device(home_, "desktop");
    const auto started = async::Clock::global().now();
    auto connected = co_await rezavoviv_network_connect(laptop, config());
    EXPECT_TRUE(connected.has_value()) << connected.error().to_string();
    EXPECT_LT(async::Clock::global().now() - started, async::Duration(1s));
    EXPECT_TRUE(co_await rezavoviv_network_connect(desktop, config()));
    auto* members = sync_members(laptop);
    EXPECT_EQ(members->cells.tables(), (std::vector<RezavovivTableSpec>{{.table_name = "e2ee_records", .enabled = true}}));

    {
      // Every connection of the pool has the table under sync.
      std::vector<PooledConnection> held;
      for (int i = 0; i < 3; ++i) held.push_back(std::move(*co_await laptop.acquire()));
      for (auto& conn : held) EXPECT_TRUE((co_await rezavoviv_ask_is_enabled(conn, "e2ee_records")).value_or(false));
    }

    EXPECT_TRUE(co_await laptop.run([](Connection& c) {
      return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('a', 'pa'), ('b', 'pb')");
    }));
    {
      auto guard = co_await rezavoviv_lock_sync_connection(laptop);
      EXPECT_TRUE(guard.has_value());
      auto& conn = guard->connection();
      EXPECT_TRUE((co_await rezavoviv_has_local_changes(conn)).value_or(false));
      auto summary = co_await rezavoviv_check_send_limit(conn, *members->interrupt_handle);
      EXPECT_TRUE(summary.has_value()) << summary.error().to_string();
      EXPECT_EQ(summary->chunks, 1u);
      EXPECT_EQ(summary->rows, 2u);
      EXPECT_EQ(summary->start_db_version, 0);
      const auto until = summary->watermark_db_version.value_or(summary->start_db_version);
      auto sent = co_await conn.run([&](Connection& c) { return ::rezavoviv::rezavoviv_network_send_changes(c, until); });
      EXPECT_TRUE(sent.has_value()) << sent.error().to_string();
      EXPECT_FALSE((co_await rezavoviv_has_local_changes(conn)).value_or(true));
      auto status = co_await rezavoviv_guarded_network_status(members->interrupt_handle.get(), conn);
      EXPECT_TRUE(status.has_value()) << status.error().to_string();
      if (status) {
        EXPECT_EQ(status->last_confirmed_version, until);
      }
    }
    {
      auto desk = co_await rezavoviv_lock_sync_connection(desktop);
      auto received = co_await rezavoviv_receive_changes(desk->connection(), *sync_members(desktop)->interrupt_handle);
      EXPECT_TRUE(received.has_value()) << received.error().to_string();
      if (received) {
        EXPECT_EQ(received->receive.value_or(::rezavoviv::NetworkReceiveResult{}).rows, 2);
      }
      auto cursors = co_await rezavoviv_send_cursor_state(desk->connection());
      EXPECT_TRUE(cursors.has_value() && cursors->check_dbversion.has_value());
    }
    auto count = co_await desktop.run([](Connection& c) -> std::expected<std::int64_t, Error> {
      return integer(c, "SELECT COUNT(*) FROM e2ee_records");
    });
    EXPECT_EQ(count.value_or(-1), 2);

    EXPECT_TRUE(co_await rezavoviv_pool_teardown(laptop));
    EXPECT_TRUE(members->cells.tables().empty());
    EXPECT_FALSE(members->slot.connection.has_value());
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(desktop));
    co_await laptop.close();
    co_await desktop.close();
  }());
}

TEST_F(WithRelay, AnUnconfirmedSendIsReconciledAgainstTheRelaysConfirmedVersion) {
  runtime_.block_on([&]() -> Task<void> {
    auto laptop = co_await open_device(home_, "laptop", 1);
    auto connected = co_await rezavoviv_network_connect(laptop, config());
    EXPECT_TRUE(connected.has_value()) << connected.error().to_string();
    auto* members = sync_members(laptop);
    EXPECT_FALSE(members->slot.connection.has_value());  // a one-connection pool gets it back after each step
    EXPECT_TRUE(co_await laptop.run(
        [](Connection& c) { return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('a', 'pa')"); }));
    {
      auto guard = co_await rezavoviv_lock_sync_connection(laptop);
      auto& conn = guard->connection();
      auto summary = co_await rezavoviv_check_send_limit(conn, *members->interrupt_handle);
      EXPECT_TRUE(summary.has_value());
      if (!summary) co_return;
      const auto watermark = summary->watermark_db_version.value_or(-1);
      // The relay takes the chunk; locally the cursor is left as if its reply never came.
      EXPECT_TRUE(
          co_await conn.run([&](Connection& c) { return ::rezavoviv::rezavoviv_network_send_changes(c, watermark); }));
      EXPECT_TRUE(co_await conn.run([](Connection& c) { return ::rezavoviv::rezavoviv_set(c, "send_dbversion", "0"); }));

      auto status = co_await rezavoviv_guarded_network_status(members->interrupt_handle.get(), conn);
      EXPECT_TRUE(status.has_value());
      if (!status) co_return;
      auto moved = co_await rezavoviv_reconcile_send_cursor(*summary, conn, *status);
      EXPECT_EQ(moved.value_or(false), true) << (moved ? "" : moved.error().to_string());
      auto cursor = co_await rezavoviv_send_cursor_state(conn);
      EXPECT_EQ(cursor.value_or(SendCursorState{}).send_dbversion, std::to_string(watermark));
      auto again = co_await rezavoviv_reconcile_send_cursor(*summary, conn, *status);
      EXPECT_EQ(again.value_or(true), false);  // the cursor is no longer where the measurement found it
      rezavoviv_release_single_connection(laptop, *guard);
    }
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(laptop));
    co_await laptop.close();
  }());
}

TEST_F(WithRelay, TheRecoverySendSendsOnceAndThenConfirms) {
  runtime_.block_on([&]() -> Task<void> {
    auto laptop = co_await open_device(home_, "laptop");
    EXPECT_TRUE(co_await rezavoviv_network_connect(laptop, config()));
    auto* members = sync_members(laptop);
    set_runtime(*members, false, true);
    std::atomic<bool> stop = false;
    auto outcome = [](const auto& o) {
      if (!o) return o.error().to_string();
      return std::string(*o == PendingSendOutcome::Confirmed   ? "confirmed"
                         : *o == PendingSendOutcome::Progressed ? "progressed"
                                                                : "unconfirmed");
    };
    EXPECT_EQ(outcome(co_await rezavoviv_recovery_send_pending(laptop, stop)), "confirmed");
    EXPECT_TRUE(co_await laptop.run([](Connection& c) {
      return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('a', 'pa'), ('b', 'pb')");
    }));
    stop = true;
    EXPECT_EQ(outcome(co_await rezavoviv_recovery_send_pending(laptop, stop)), "unconfirmed");
    stop = false;
    EXPECT_EQ(outcome(co_await rezavoviv_recovery_send_pending(laptop, stop)), "progressed");
    EXPECT_EQ(outcome(co_await rezavoviv_recovery_send_pending(laptop, stop)), "confirmed");
    auto local_changes = [](Connection& c) { return has_local_changes(c); };
    auto pending = co_await with_sync_connection(laptop, local_changes);
    EXPECT_EQ(pending.value_or(true), false);
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(laptop));
    co_await laptop.close();
  }());
}

TEST_F(WithRelay, TheRecoverySendReconcilesWhatTheRelayAlreadyHoldsWithoutSending) {
  runtime_.block_on([&]() -> Task<void> {
    auto laptop = co_await open_device(home_, "laptop", 1);
    EXPECT_TRUE(co_await rezavoviv_network_connect(laptop, config()));
    auto* members = sync_members(laptop);
    set_runtime(*members, false, true);
    EXPECT_TRUE(co_await laptop.run(
        [](Connection& c) { return c.execute("INSERT INTO e2ee_records (id, payload) VALUES ('a', 'pa')"); }));
    // The relay takes the change; locally it stays pending, as if the send's reply never came.
    auto lost_reply = [](Connection& c) -> std::expected<std::int64_t, ::rezavoviv::RezavovivError> {
      if (auto done = c.execute("CREATE TEMP TABLE kept AS SELECT * FROM rezavoviv_changes"); !done)
        return std::unexpected(::rezavoviv::RezavovivError(done.error()));
      auto sent = ::rezavoviv::rezavoviv_network_send_changes(c, 0);
      if (!sent) return std::unexpected(sent.error());
      if (auto done = c.execute("INSERT INTO rezavoviv_changes SELECT * FROM kept; DROP TABLE kept"); !done)
        return std::unexpected(::rezavoviv::RezavovivError(done.error()));
      if (auto done = ::rezavoviv::rezavoviv_set(c, "send_dbversion", "0"); !done) return std::unexpected(done.error());
      return integer(c, "SELECT MAX(db_version) FROM rezavoviv_changes");
    };
    auto watermark = co_await with_sync_connection(laptop, lost_reply);
    EXPECT_TRUE(watermark.has_value()) << watermark.error().to_string();
    const std::atomic<bool> stop = false;
    auto outcome = co_await rezavoviv_recovery_send_pending(laptop, stop);
    EXPECT_EQ(outcome.value_or(PendingSendOutcome::Unconfirmed), PendingSendOutcome::Progressed);
    auto log_and_cursor = [](Connection& c) -> Result<std::string> {
      // A send would have taken the confirmed entries out of the log.
      return std::to_string(integer(c, "SELECT COUNT(*) FROM rezavoviv_changes")) + " " +
             std::to_string(integer(c, "SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = "
                                       "'send_dbversion'"));
    };
    auto after = co_await with_sync_connection(laptop, log_and_cursor);
    EXPECT_EQ(after.value_or(""), "1 " + std::to_string(watermark.value_or(-1)));
    EXPECT_TRUE(co_await rezavoviv_pool_teardown(laptop));
    co_await laptop.close();
  }());
}

}  // namespace
}  // namespace db_core::rezavoviv_ops
