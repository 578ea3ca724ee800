// Two devices of one account in one process over the sync relay on loopback (real clock): an edit on
// A until B's database shows it, p50 / p99 over 100 edits (each device runs its replica loop and
// witness watcher); and a fresh device hydrated from 10,000 witnessed records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/runner.hpp>

#include "db-sync/e2ee_sync/reconcile.hpp"
#include "db-sync/e2ee_sync/replica_loop.hpp"
#include "db-sync/e2ee_sync/replica_service.hpp"
#include "db-sync/witness/phases.hpp"
#include "db-sync/witness_watch.hpp"
#include "loopback_relay.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace db_sync;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path migrated(const test_support::TempDir& dir, const std::string& name) {
  auto conn = std::move(*db_core::Connection::open({.path = dir.path() / name}));
  (void)db_app::run_app_migrations(conn, false, nullptr);
  return dir.path() / name;
}

struct Device {
  db_core::Db db;
  std::shared_ptr<E2eeSyncService> service = E2eeSyncService::create();
  std::optional<ReplicaLoopStop> loop_stop;
  std::optional<async::OneshotSender<std::monostate>> watch_stop;
};

async::Task<std::string> read_name(db_core::Db db) {
  auto name = co_await db.run([](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
    auto stmt = conn.prepare("SELECT coalesce(max(name), '') FROM organizations WHERE id = 'org-bench'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto row = stmt->step(); !row) return std::unexpected(row.error());
    return stmt->column_text(0);
  });
  co_return name.value_or("");
}

async::Task<void> execute(db_core::Db db, std::string sql) {
  (void)co_await db.run([&](db_core::Connection& conn) { return conn.execute(sql); });
}

void BM_EditOnAVisibleOnB(benchmark::State& state) {
  LoopbackRelay relay;
  test_support::TempDir dir;
  const auto a_path = migrated(dir, "a.db");
  const auto b_path = migrated(dir, "b.db");
  auto root = *e2ee::e2ee_random_key();
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  std::vector<double> seconds;
  for (auto _ : state) {
    runtime.block_on([&]() -> async::Task<void> {
      Device a{.db = db_core::Db::open_lazy({.path = a_path}, {})};
      Device b{.db = db_core::Db::open_lazy({.path = b_path}, {})};
      for (auto* device : {&a, &b}) {
        (void)device->service->install_workspace_keys(relay.account.id, e2ee::RecoveryKey(root.bytes()), {});
        device->service->replica_set_active({{relay.account.id, relay.client()}});
        device->loop_stop.emplace(
            start_e2ee_replica_sync(device->service, e2ee_replica_service_step(device->db, device->service)));
        device->watch_stop.emplace(start_witness_watch(device->db, device->service, {}));
      }
      co_await execute(a.db, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-bench', '" +
                                 relay.account.id + "', 'edit-0')");
      a.service->request_replica_sync();
      while (co_await read_name(b.db) != "edit-0") co_await async::sleep(5ms);
      for (int edit = 1; edit <= 100; ++edit) {
        const auto name = "edit-" + std::to_string(edit);
        const auto start = Clock::now();
        co_await execute(a.db, "UPDATE organizations SET name = '" + name + "' WHERE id = 'org-bench'");
        a.service->request_replica_sync();
        while (co_await read_name(b.db) != name) co_await async::sleep(5ms);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      a.loop_stop.reset();
      a.watch_stop.reset();
      b.loop_stop.reset();
      b.watch_stop.reset();
      co_await async::sleep(100ms);
      co_await a.db.close();
      co_await b.db.close();
    }());
  }
  std::ranges::sort(seconds);
  state.counters["p50_s"] = seconds[seconds.size() / 2];
  state.counters["p99_s"] = seconds[seconds.size() * 99 / 100];
}
BENCHMARK(BM_EditOnAVisibleOnB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HydrateAFreshDeviceFromTenThousandRecords(benchmark::State& state) {
  LoopbackRelay relay;
  test_support::TempDir dir;
  const auto a_path = migrated(dir, "a.db");
  auto key = *e2ee::e2ee_workspace_key_generate();
  db_app::WorkspaceKeyRings rings;
  rings.emplace(relay.account.id, e2ee::WorkspaceKeyRing{key.clone(), {}});
  {
    // 1,000 organizations of ten fields each, sealed on A.
    auto conn = std::move(*db_core::Connection::open({.path = a_path}));
    (void)conn.execute("BEGIN");
    for (int i = 0; i < 1000; ++i)
      (void)conn.execute("INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
                         relay.account.id + "', 'organization " + std::to_string(i) + "')");
    (void)conn.execute("COMMIT");
    (void)db_app::replica_publish_all(conn, rings, {});
  }
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  const auto client = relay.client();
  runtime.block_on([&]() -> async::Task<void> {
    auto db = db_core::Db::open_lazy({.path = a_path}, {});
    (void)co_await witness_sync_run(client, db, rings.begin()->second,
                                    []() -> async::Task<WitnessResult<void>> { co_return WitnessResult<void>{}; }, {});
    co_await db.close();
  }());
  std::int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempDir fresh;
    const auto b_path = migrated(fresh, "b.db");
    auto service = E2eeSyncService::create();
    auto shared = std::make_shared<db_app::WorkspaceKeyRings>();
    shared->emplace(relay.account.id, e2ee::WorkspaceKeyRing{key.clone(), {}});
    state.ResumeTiming();
    const auto organizations = runtime.block_on([&]() -> async::Task<std::int64_t> {
      auto db = db_core::Db::open_lazy({.path = b_path}, {});
      const SharedKeyRings keys = shared;
      const auto context = service->cooperative_context({});
      auto run = co_await witness_sync_run(client, db, keys->begin()->second, [&]() -> async::Task<WitnessResult<void>> {
        auto hydrated = co_await e2ee_witness_hydrate(db, keys, context);
        if (!hydrated) co_return std::unexpected(hydrated.error());
        co_return WitnessResult<void>{};
      }, {});
      if (!run) std::fprintf(stderr, "%s\n", run.error().message.c_str());
      auto counted = co_await db.run([](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
        auto stmt = conn.prepare("SELECT (SELECT count(*) FROM organizations) * 100000 + (SELECT count(*) FROM e2ee_witness_records) / 1");
        if (!stmt) return std::unexpected(stmt.error());
        (void)stmt->step();
        return stmt->column_int64(0);
      });
      co_await db.close();
      co_return counted.value_or(0);
    }());
    if (organizations / 100000 != 1000) state.SkipWithError("the fresh device did not get every organization");
    records = organizations % 100000;
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_HydrateAFreshDeviceFromTenThousandRecords)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
