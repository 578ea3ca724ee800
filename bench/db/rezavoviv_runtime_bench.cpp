// The cloud-sync runtime (libs/rezavoviv-runtime) over an extension side that answers at once, so that
// what is measured is the runtime's own share:
// - BM_SyncNowNothingToSend: one manual pass with nothing to send, from the call to its answer
//   (operation lock, sync lock, bookkeeping, activity entry) on a threaded runtime (goal: under 20 ms on
//   loopback together with the extension's round trip);
// - BM_IdleWakeups: an idle runtime with the default 30 s interval over ten minutes of paused clock; the
//   counter `passes` is the number of times its loop woke for a pass (goal: 20, no more).
#include <benchmark/benchmark.h>

#include <atomic>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "rezavoviv-runtime/runtime.hpp"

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
