// The cloud-sync runtime (libs/rezavoviv-runtime) over an extension side that answers at once, so that
// what is measured is the runtime's own share:
// - BM_SyncNowNothingToSend: one manual pass with nothing to send, from the call to its answer
//   (operation lock, sync lock, bookkeeping, activity entry) on a threaded runtime (goal: under 20 ms on
//   loopback together with the extension's round trip);
// - BM_SyncNowThroughTheExtension: the same pass through the sync extension (ExtensionNetwork over a
//   handle opened with it) and the relay on 127.0.0.1: the outbound check, one receive round trip and
//   the bookkeeping (goal: under 20 ms);
// - BM_IdleWakeups: an idle runtime with the default 30 s interval over ten minutes of paused clock; the
//   counter `passes` is the number of times its loop woke for a pass (goal: 20, no more).
#include <benchmark/benchmark.h>

#include <atomic>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "db-core/connect.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "rezavoviv-runtime/extension_network.hpp"
#include "rezavoviv-runtime/runtime.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/temp_home.hpp"

namespace {

using rezavoviv_runtime::RuntimeResult;

class IdleNetwork final : public rezavoviv_runtime::RezavovivNetwork {
 public:
  bool extension_loaded() const override { return true; }
  async::Task<RuntimeResult<void>> connect(const rezavoviv_runtime::RezavovivRuntimeConfig&) override {
    co_return RuntimeResult<void>{};
  }
  async::Task<rezavoviv_runtime::SyncResult<bool>> has_outbound_work() override { co_return false; }
  async::Task<rezavoviv_runtime::SyncResult<rezavoviv::NetworkResult>> send_changes(std::function<bool()>) override {
    co_return rezavoviv::NetworkResult{};
  }
  async::Task<rezavoviv_runtime::SyncResult<rezavoviv::NetworkResult>> receive_changes() override {
    ++cycles;
    rezavoviv::NetworkReceiveResult receive;
    receive.complete = true;
    co_return rezavoviv::NetworkResult{std::nullopt, receive};
  }
  async::Task<ReleaseSteps> release(bool) override { co_return ReleaseSteps{}; }
  async::Task<RuntimeResult<void>> logout() override { co_return RuntimeResult<void>{}; }
  async::Task<rezavoviv_runtime::SyncResult<std::optional<bool>>> probe_unsent_changes() override {
    co_return std::optional<bool>(false);
  }
  bool interrupt_running() override { return false; }
  std::atomic<std::uint64_t> cycles{0};
};

rezavoviv_runtime::RezavovivRuntimeConfig idle_config() {
  rezavoviv_runtime::RezavovivRuntimeConfig config;
  config.connection_string = "http://127.0.0.1/db";
  config.sync_interval_ms = 30000;
  return config;
}

void BM_SyncNowNothingToSend(benchmark::State& state) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  auto network = std::make_shared<IdleNetwork>();
  auto sync = rezavoviv_runtime::RezavovivRuntime::create({.network = network, .changes = std::nullopt, .draw = {}});
  if (!sync->set_configuration(idle_config()) || !runtime.block_on(sync->start())) {
    state.SkipWithError("the runtime did not start");
    return;
  }
  for (auto _ : state) {
    auto answered = runtime.block_on(sync->sync_now());
    if (!answered) state.SkipWithError("sync now failed");
  }
  (void)runtime.block_on(sync->stop());
  runtime.shutdown();
}
BENCHMARK(BM_SyncNowNothingToSend)->Unit(benchmark::kMicrosecond);

void BM_SyncNowThroughTheExtension(benchmark::State& state) {
  test_support::TempHome home;
  auto store = sync_relay::Store::open(home.dir.path() / "relay").value();
  sync_relay::Relay relay{*store};
  relay.set_changes(true);
  auto account = store->add_account(std::nullopt, "bench").value();
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  sync_relay::Server server{relay};
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  relay.set_base_url(base);
  // Everything that holds the handle lives and goes inside the runtime.
  runtime.block_on([&]() -> async::Task<void> {
    // Named before the await: the set-up's callables must not be a temporary of the co_await expression.
    db_core::DbCoreConfig settings{.max_connections = 4,
                                   .path = home.dir.path() / "bench.db",
                                   .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
    auto db = co_await db_core::db_core_connect(std::move(settings));
    if (!db) {
      state.SkipWithError("the database did not open");
      co_return;
    }
    (void)co_await db->run([](db_core::Connection& c) {
      return c.execute("CREATE TABLE e2ee_records (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL DEFAULT '', payload TEXT)");
    });
    auto network = rezavoviv_runtime::ExtensionNetwork::for_database(*db);
    auto sync = rezavoviv_runtime::RezavovivRuntime::create({.network = network, .members = network->members()});
    rezavoviv_runtime::RezavovivRuntimeConfig config{.connection_string = base + "/db/" + account.id,
                                                     .auth = rezavoviv::RezavovivToken{account.token},
                                                     .tables = {{.table_name = "e2ee_records", .enabled = true}},
                                                     .sync_interval_ms = 600000};
    // The network up without the background loop: only the measured passes run.
    if (!co_await sync->configure_and_connect(config)) {
      state.SkipWithError("the runtime did not connect");
      co_return;
    }
    for (auto _ : state) {
      auto answered = co_await sync->sync_now();
      if (!answered) state.SkipWithError("sync now failed");
    }
    (void)co_await sync->stop();
    co_await db->close();
  }());
  runtime.block_on(server.stop());
  runtime.shutdown();
}
BENCHMARK(BM_SyncNowThroughTheExtension)->Unit(benchmark::kMillisecond);

void BM_IdleWakeups(benchmark::State& state) {
  std::uint64_t passes = 0;
  for (auto _ : state) {
    auto network = std::make_shared<IdleNetwork>();
    auto sync = rezavoviv_runtime::RezavovivRuntime::create({.network = network, .changes = std::nullopt, .draw = {}});
    async::testing::run_paused([&]() -> async::Task<void> {
      (void)sync->set_configuration(idle_config());
      (void)co_await sync->start();
      // Just short of ten minutes: the pass due at 600 s would be the 21st.
      co_await async::sleep(std::chrono::minutes(10) - std::chrono::milliseconds(1));
      (void)co_await sync->stop();
    }());
    passes = network->cycles.load();
  }
  state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
