// The vault's file watcher on a vault of 10,000 files in 500 session folders: the time to set the
// watches up, and the time from a write to the delivered batch (the debouncer's 900 ms quiet period
// and its 225 ms checks included).
#include <benchmark/benchmark.h>

#include <notify-plugin/watcher.hpp>
#include <test-support/temp_dir.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace {

const test_support::TempDir& vault() {
  static const test_support::TempDir dir;
  static const bool filled = [] {
    for (int s = 0; s < 500; ++s)
      for (int f = 0; f < 20; ++f)
        dir.write_file("sessions/s" + std::to_string(s) + "/note-" + std::to_string(f) + ".md", "notes\n");
    return true;
  }();
  (void)filled;
  return dir;
}

void BM_WatchSetUp(benchmark::State& state) {
  const auto& dir = vault();
  for (auto _ : state) {
    auto watcher = notify_plugin::DirectoryWatcher::start(dir.path(), [](const notify_plugin::ChangeBatch&) {});
    if (!watcher) state.SkipWithError(watcher.error().c_str());
    benchmark::DoNotOptimize(watcher);
    state.PauseTiming();
    watcher->reset();
    state.ResumeTiming();
  }
  state.counters["folders"] = 501;
}
BENCHMARK(BM_WatchSetUp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OneChangeReported(benchmark::State& state) {
  const auto& dir = vault();
  std::mutex mutex;
  std::condition_variable heard;
  bool reported = false;
  auto watcher = notify_plugin::DirectoryWatcher::start(dir.path(), [&](const notify_plugin::ChangeBatch& batch) {
    if (batch.changes.empty()) return;
    std::lock_guard lock(mutex);
    reported = true;
    heard.notify_all();
  });
  if (!watcher) {
    state.SkipWithError(watcher.error().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      reported = false;
    }
    std::ofstream(dir.path() / "sessions/s250/note-7.md") << "change " << ++round << "\n";
    std::unique_lock lock(mutex);
    heard.wait(lock, [&] { return reported; });
  }
}
BENCHMARK(BM_OneChangeReported)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
