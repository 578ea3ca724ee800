// The payload-hash backfill on a pending queue whose records are all hashed already: what each witness
// repair page pays before its selection while a hydration works through its queue (one call, one
// empty batch). 39,000 records are what a library of 1,000 sessions with a note each seals.
#include <benchmark/benchmark.h>

#include <string>

#include <db-app/e2ee/replica_storage.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>

#include "test-support/temp_dir.hpp"

namespace {

constexpr const char* kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

void BM_BackfillOfAHashedQueue(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = std::move(*db_core::Connection::open({.path = dir.path() / "app.db"}));
  (void)db_app::run_app_migrations(conn, false, nullptr);
  (void)conn.execute("BEGIN");
  (void)conn.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(state.range(0)) +
                     ") INSERT INTO e2ee_records (id, workspace_id, payload) SELECT lower(hex(randomblob(16))), '" +
                     kWorkspace + "', hex(randomblob(300)) FROM n");
  (void)conn.execute("INSERT OR IGNORE INTO e2ee_replica_pending (record_id, workspace_id) SELECT id, workspace_id FROM e2ee_records");
  (void)conn.execute("COMMIT");
  const std::set<std::string> workspaces{kWorkspace};
  if (!db_app::replica_pending_hash_backfill(conn, workspaces, [] { return false; }))
    state.SkipWithError("first backfill failed");
  for (auto _ : state)
    if (!db_app::replica_pending_hash_backfill(conn, workspaces, [] { return false; }))
      state.SkipWithError("backfill failed");
}
BENCHMARK(BM_BackfillOfAHashedQueue)->Arg(10'000)->Arg(39'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
