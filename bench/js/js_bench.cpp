// One `eval` of "1 + 1" as the command runs it: a runtime and context created, the script evaluated,
// its value read back as text and everything released. Run with --benchmark_repetitions=N for the
// median (p50) over repetitions. The memory figure is the process's resident memory above what it
// held between calls, sampled every 50 µs by a thread beside the calls (the engine's memory a call
// holds at its peak), and the resident growth over all the calls (what a call leaves behind).
#include <benchmark/benchmark.h>

#include <js-plugin/evaluate.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

long resident_kib() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_EvalOnePlusOne(benchmark::State& state) {
  (void)js_plugin::evaluate_script("1 + 1");  // the engine's one-time set-up is not a call's cost
  const long baseline = resident_kib();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{baseline};
  std::thread sampler([&] {
    while (sampling.load()) {
      const long now = resident_kib();
      long seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (auto _ : state) {
    auto text = js_plugin::evaluate_script("1 + 1");
    if (!text || *text != "2") state.SkipWithError("1 + 1 did not answer 2");
    benchmark::DoNotOptimize(text);
  }
  sampling.store(false);
  sampler.join();
  state.counters["peak_resident_above_idle_kib"] = static_cast<double>(peak.load() - baseline);
  state.counters["resident_growth_kib"] = static_cast<double>(resident_kib() - baseline);
}
BENCHMARK(BM_EvalOnePlusOne)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
