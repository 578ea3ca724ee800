// The typed value store: a read (usage analytics reads its switch for every event it queues) and a
// write, which rewrites and flushes the whole file.
#include <store2-plugin/store.hpp>

#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace store2_plugin;

StoreMap sample_content() {
  StoreMap content;
  content["analytics"] = "{\"Disabled\":false}";
  content["desktop"] = "{\"OnboardingNeeded2\":false,\"PinnedTabs\":\"[\\\"a\\\",\\\"b\\\"]\",\"TinybaseValues\":\"" +
                       std::string(2000, 'x') + "\"}";
  return content;
}

void BM_ReadFlag(benchmark::State& state) {
  test_support::TempDir dir;
  ScopedStore analytics("analytics", dir.path() / "store.json", std::make_shared<SharedStore>(sample_content()));
  for (auto _ : state) benchmark::DoNotOptimize(analytics.get<bool>("Disabled"));
}
BENCHMARK(BM_ReadFlag);

void BM_WriteFlag(benchmark::State& state) {
  test_support::TempDir dir;
  ScopedStore desktop("desktop", dir.path() / "store.json", std::make_shared<SharedStore>(sample_content()));
  bool value = false;
  for (auto _ : state) benchmark::DoNotOptimize(desktop.set("OnboardingNeeded2", value = !value));
}
BENCHMARK(BM_WriteFlag);

}  // namespace

BENCHMARK_MAIN();
