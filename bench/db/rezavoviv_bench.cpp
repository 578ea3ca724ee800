// The sync extension (libs/rezavoviv-extension) loaded into a temp WAL file:
// - BM_SendThroughRelay: one send of 4,096 changed rows of 1 KiB to the relay on loopback (goal: under 1 s);
// - BM_InsertRecord/capture:0 and capture:1: one autocommit insert into e2ee_records without and with
//   capture (goal: capture within 20%); durable:0 with synchronous=NORMAL, where the commit's page writes
//   and the capture's own work show, durable:1 with the database's own synchronous=FULL (an fsync a commit).
// - BM_MeasurePendingPayload: measuring 100,000 pending changes against the send limits (goal: under 50 ms);
// - BM_OpenConnectionWithExtension: a new pool connection with the bundled extension loaded, its file's
//   SHA-256 checked and the extension verified (goal: under 10 ms).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <async/runtime.hpp>

#include <stdexcept>

#include "db-core/connect.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "db-core/rezavoviv/ops/payload.hpp"
#include "db-core/sqlite.hpp"
#include "rezavoviv/api.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/temp_dir.hpp"
#include "test-support/temp_home.hpp"

namespace {

constexpr const char* kRecords =
    "CREATE TABLE e2ee_records (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT NOT NULL DEFAULT '', "
    "payload TEXT NOT NULL DEFAULT '', updated_at TEXT) STRICT";

db_core::Connection open_with_extension(const std::filesystem::path& file, bool durable = false) {
  auto conn = db_core::Connection::open({.path = file});
  if (!conn) throw std::runtime_error(conn.error().to_string());
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  if (sqlite3_load_extension(conn->raw(), REZAVOVIV_EXTENSION_PATH, "sqlite3_rezavoviv_init", nullptr) != SQLITE_OK)
    throw std::runtime_error("the extension did not load");
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (!durable) (void)conn->execute("PRAGMA synchronous = NORMAL");
  return std::move(*conn);
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void BM_SendThroughRelay(benchmark::State& state) {
  test_support::TempDir dir;
  auto store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay(*store);
  relay.set_changes(true);
  const auto account = store->add_account(std::nullopt, "bench").value();
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  sync_relay::Server server(relay);
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();

  auto conn = open_with_extension(dir.path() / "app.db");
  check(conn.execute(kRecords).has_value(), "schema");
  check(rezavoviv::rezavoviv_init(conn, "e2ee_records").has_value(), "init");
  check(conn.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4096) "
                     "INSERT INTO e2ee_records (id, workspace_id, payload) SELECT printf('r%05d', i), 'w', "
                     "hex(randomblob(512)) FROM n")
            .has_value(),
        "rows");
  check(rezavoviv::rezavoviv_network_init(conn, "http://127.0.0.1:" + std::to_string(port) + "/db/" + account.id)
            .has_value(),
        "network");
  check(rezavoviv::rezavoviv_network_set_token(conn, account.token).has_value(), "token");
  for (auto _ : state) {
    state.PauseTiming();
    // Every row changes again, so the relay stores 4,096 new changes each time.
    check(conn.execute("UPDATE e2ee_records SET payload = hex(randomblob(512))").has_value(), "update");
    state.ResumeTiming();
    auto sent = rezavoviv::rezavoviv_network_send_changes(conn, 0);
    check(sent.has_value() && sent->send && sent->send->status == "synced", "send");
    benchmark::DoNotOptimize(sent);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
  runtime.block_on(server.stop());
}
BENCHMARK(BM_SendThroughRelay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertRecord(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = open_with_extension(dir.path() / "app.db", state.range(1) == 1);
  check(conn.execute(kRecords).has_value(), "schema");
  if (state.range(0) == 1) check(rezavoviv::rezavoviv_init(conn, "e2ee_records").has_value(), "init");
  const std::string payload(1024, 'p');
  auto insert = conn.prepare("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?1, 'w', ?2)");
  check(insert.has_value(), "prepare");
  std::int64_t n = 0;
  for (auto _ : state) {
    insert->reset();
    (void)insert->bind_text(1, "r" + std::to_string(n++));
    (void)insert->bind_text(2, payload);
    check(insert->run().has_value(), "insert");
  }
}
BENCHMARK(BM_InsertRecord)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"capture", "durable"})->Unit(benchmark::kMicrosecond);

void BM_MeasurePendingPayload(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = open_with_extension(dir.path() / "app.db");
  check(conn.execute(kRecords).has_value(), "schema");
  check(rezavoviv::rezavoviv_init(conn, "e2ee_records").has_value(), "init");
  check(conn.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                     "INSERT INTO e2ee_records (id, workspace_id, payload) SELECT printf('r%06d', i), 'w', 'p' FROM n")
            .has_value(),
        "rows");
  for (auto _ : state) {
    auto summary = db_core::rezavoviv_ops::measure_pending_payload(conn);
    check(summary.has_value() && summary->partial, "measure");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_MeasurePendingPayload)->Unit(benchmark::kMillisecond);

void BM_OpenConnectionWithExtension(benchmark::State& state) {
  test_support::TempHome home;
  async::Runtime runtime(async::Runtime::Options{.threads = 1});
  runtime.block_on([&]() -> async::Task<void> {
    db_core::DbCoreConfig config{.max_connections = 1, .path = home.dir.path() / "app.db",
                                 .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
    auto db = co_await db_core::db_core_connect(std::move(config));
    check(db.has_value(), "open");
    for (auto _ : state) {
      auto conn = co_await db->acquire();  // a new connection: the last one was closed for good
      check(conn.has_value(), "acquire");
      state.PauseTiming();
      std::move(*conn).close();
      state.ResumeTiming();
    }
    co_await db->close();
  }());
}
BENCHMARK(BM_OpenConnectionWithExtension)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
