// configure_e2ee_replica on databases of 250, 500, 1,000 and 2,000 sessions with a note each (the relay
// on loopback, real clock): the whole command, to show how it grows with the library (1,000 is the case
// the goal names), and its long steps run alone on the same data to show their shares (claim, sealing
// the queued rows, the witness initialisation's publication and refresh, its hydration). Then the
// claim alone of 10,000 sessions with their notes. The 2,000-session cases take minutes each: run one
// with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include <async/runtime.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>
#include <db-plugin/e2ee_commands.hpp>
#include <db-plugin/replica_configuration.hpp>
#include <db-plugin/runtime.hpp>
#include <db-sync/e2ee_sync/reconcile.hpp>
#include <db-sync/witness/phases.hpp>
#include <e2ee/keys.hpp>

#include "loopback_relay.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The process's CPU time in seconds, all threads.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The recovery key, held in memory in place of the secure store.
class BenchSecrets final : public db_plugin::E2eeSecrets {
 public:
  std::map<std::string, std::string> entries;
  async::Task<db_plugin::E2eeResult<std::optional<std::string>>> read(std::string key) override {
    auto found = entries.find(key);
    co_return found == entries.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  async::Task<db_plugin::E2eeResult<void>> write(std::string key, std::string value) override {
    entries[key] = std::move(value);
    co_return db_plugin::E2eeResult<void>{};
  }
};

// A migrated app.db with `sessions` sessions (workspace '', as the front end makes them) and a note of
// about 1 KB each; the legacy import marked verified.
std::filesystem::path library(const test_support::TempDir& dir, int sessions) {
  const auto path = dir.path() / "app.db";
  auto conn = std::move(*db_core::Connection::open({.path = path}));
  (void)db_app::run_app_migrations(conn, false, nullptr);
  (void)conn.execute("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
  (void)conn.execute("BEGIN");
  const std::string body(1000, 'n');
  for (int i = 0; i < sessions; ++i) {
    const auto id = std::to_string(i);
    (void)conn.execute("INSERT INTO sessions (id, workspace_id, title) VALUES ('s" + id + "', '', 'Session " + id + "')");
    (void)conn.execute("INSERT INTO session_documents (id, workspace_id, session_id, kind, body) VALUES ('d" + id +
                       "', '', 's" + id + "', 'note', '" + body + id + "')");
  }
  (void)conn.execute("COMMIT");
  return path;
}

// Opened outside any coroutine: GCC 12 destroys a temporary of a co_await's full-expression twice.
db_core::Db open(async::Runtime& runtime, const std::filesystem::path& path) {
  const db_core::DbCoreConfig config{.max_connections = 4, .path = path};
  return std::move(*runtime.block_on(db_core::db_core_connect(config)));
}

// The whole command on `range(0)` sessions with a note each (1,000 is the case the goal names; the
// smaller ones show how it grows).
void BM_ConfigureReplica(benchmark::State& state) {
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  for (auto _ : state) {
    state.PauseTiming();
    LoopbackRelay relay;
    test_support::TempDir dir;
    const auto path = library(dir, static_cast<int>(state.range(0)));
    auto secrets = std::make_shared<BenchSecrets>();
    const auto key = *e2ee::e2ee_random_key();
    (void)runtime.block_on(db_plugin::import_e2ee_identity(secrets, relay.account.id,
                                                           e2ee::e2ee_key_text(key.bytes()).reveal_copy()));
    auto db = open(runtime, path);
    auto db_runtime = std::make_shared<db_plugin::DbRuntime>(db);
    db_plugin::RezavovivConfigurationInputs inputs{.workspace_id = relay.account.id,
                                                   .e2ee_witness = {relay.endpoint(), relay.account.token}};
    state.ResumeTiming();
    const auto started_cpu = process_cpu_seconds();
    auto configured = runtime.block_on(db_plugin::configure_e2ee_replica(db_runtime, secrets, std::move(inputs)));
    // CPU of every thread of the process (the relay's included).
    state.counters["cpu_s"] = process_cpu_seconds() - started_cpu;
    state.PauseTiming();
    if (!configured) state.SkipWithError(configured.error().to_string().c_str());
    db_runtime.reset();
    runtime.block_on(db.close());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConfigureReplica)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The command's long steps, alone and in its order, on the same kind of database: the claim, the
// sealing of the queued rows, and the witness initialisation, whose hydration after each page with
// events (the replica loop's own step) is timed apart from the publication and the refresh around it.
void BM_ConfigureReplicaShares(benchmark::State& state) {
  async::Runtime runtime{async::Runtime::Options{.threads = 4, .blocking_threads = 8}};
  for (auto _ : state) {
    LoopbackRelay relay;
    test_support::TempDir dir;
    const auto path = library(dir, static_cast<int>(state.range(0)));
    const auto& account = relay.account.id;
    auto ring_key = *e2ee::e2ee_workspace_key_generate();
    db_app::WorkspaceKeyRings owned;
    owned.emplace(account, e2ee::WorkspaceKeyRing{ring_key.clone(), {}});
    const auto rings = std::make_shared<const db_app::WorkspaceKeyRings>(std::move(owned));
    const auto client = relay.client();
    auto conn = std::move(*db_core::Connection::open({.path = path}));
    auto db = open(runtime, path);
    auto db_runtime = std::make_shared<db_plugin::DbRuntime>(db);
    const auto hydrate_step =
        db_sync::e2ee_witness_hydrate_step(db, rings, db_runtime->e2ee_sync()->cooperative_context({}));
    Clock::duration hydrating{};
    double hydrating_cpu = 0;
    const db_sync::WitnessHydrateStep hydrate = [&]() -> async::Task<db_sync::WitnessResult<void>> {
      const auto from = Clock::now();
      const auto from_cpu = process_cpu_seconds();
      auto done = co_await hydrate_step();
      hydrating += Clock::now() - from;
      hydrating_cpu += process_cpu_seconds() - from_cpu;
      co_return done;
    };
    const auto started = Clock::now();
    const auto started_cpu = process_cpu_seconds();
    if (!db_app::rezavoviv_workspace_claim(conn, account, {})) state.SkipWithError("claim failed");
    const auto claimed = Clock::now();
    const auto claimed_cpu = process_cpu_seconds();
    if (!db_app::replica_publish_all(conn, *rings, {})) state.SkipWithError("sealing failed");
    const auto sealed = Clock::now();
    const auto sealed_cpu = process_cpu_seconds();
    const bool witnessed =
        runtime.block_on(db_sync::witness_sync_run(client, db, rings->at(account), hydrate, {})).has_value();
    const auto done = Clock::now();
    const auto done_cpu = process_cpu_seconds();
    db_runtime.reset();
    runtime.block_on(db.close());
    if (!witnessed) state.SkipWithError("witness initialisation failed");
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.SetIterationTime(seconds(done - started));
    state.counters["claim_s"] = seconds(claimed - started);
    state.counters["seal_s"] = seconds(sealed - claimed);
    state.counters["publish_refresh_s"] = seconds(done - sealed - hydrating);
    state.counters["hydrate_s"] = seconds(hydrating);
    // CPU of every thread of the process (the relay's included), which a loaded machine's waits for
    // the disk do not inflate: the same steps, and the hydration's part of the witness phases.
    state.counters["cpu_s"] = done_cpu - started_cpu;
    state.counters["seal_cpu_s"] = sealed_cpu - claimed_cpu;
    state.counters["publish_refresh_cpu_s"] = done_cpu - sealed_cpu - hydrating_cpu;
    state.counters["hydrate_cpu_s"] = hydrating_cpu;
  }
}
BENCHMARK(BM_ConfigureReplicaShares)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_ClaimTenThousandSessions(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempDir dir;
    const auto path = library(dir, 10000);
    auto conn = std::move(*db_core::Connection::open({.path = path}));
    state.ResumeTiming();
    if (!db_app::rezavoviv_workspace_claim(conn, "0f8fad5b-d9cb-469f-a165-70867728950e", {}))
      state.SkipWithError("claim failed");
  }
}
BENCHMARK(BM_ClaimTenThousandSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
