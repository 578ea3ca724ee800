// start_server for an Am model, from the command to its answered URL, with the fake speech server
// program: every iteration stops the running server and starts a new one on a new port.
//
// "own_ms" is the plugin's own time: the whole call less the span from the program's start (its main)
// to the init request it accepted, which is the program's start-up and the init retries it made wait.
#include "support/local_stt_test_app.hpp"

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <time.h>

#include <fstream>

namespace {

using namespace local_stt_testing;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The last "main" and the "init" after it.
std::pair<std::int64_t, std::int64_t> program_span(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string what;
  std::int64_t at = 0;
  std::int64_t main_at = 0;
  std::int64_t init_at = 0;
  while (in >> what >> at) {
    if (what == "main") main_at = at, init_at = 0;
    else if (what == "init") init_at = at;
  }
  return {main_at, init_at};
}

void BM_StartAmServer(benchmark::State& state) {
  test_support::TempDir scratch;
  test_support::ScopedEnv env;
  const auto clock = scratch.path() / "clock";
  env.set("FAKE_STT_CLOCK", clock.string());
  local_stt_plugin::LocalSttOptions options;
  options.on_device_supported = true;
  options.sidecar_dir = FAKE_SIDECAR_DIR;
  LocalSttTestApp t(std::move(options));
  t.wait_for_supervisor();
  t.state().am_api_key = "ax_bench";
  std::filesystem::create_directories(t.stt_dir() / "nvidia_parakeet-v2_476MB");
  std::ofstream(t.stt_dir() / "nvidia_parakeet-v2_476MB" / "weights") << "w";
  double own_total = 0;
  double whole_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)t.call("stop_server");
    state.ResumeTiming();
    const auto start = monotonic_ns();
    auto url = t.call("start_server", {{"model", "am-parakeet-v2"}});
    const auto end = monotonic_ns();
    if (url["type"] != "resolve") {
      state.SkipWithError(url.dump().c_str());
      break;
    }
    const auto [main_at, init_at] = program_span(clock);
    whole_total += (end - start) / 1e6;
    own_total += ((end - start) - (init_at - main_at)) / 1e6;
  }
  (void)t.call("stop_server");
  state.counters["own_ms"] = benchmark::Counter(own_total / state.iterations());
  state.counters["whole_ms"] = benchmark::Counter(whole_total / state.iterations());
}
BENCHMARK(BM_StartAmServer)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
