// One microphone-detector pass and one AT-SPI window snapshot, against real servers of the bench's
// own: a private PulseAudio server with 20 recorders (goal: a pass under 2 ms), and, when a display
// is there (xvfb-run), the GTK fixture window with 1000 labels on a private accessibility bus (goal:
// a snapshot under 500 ms).
#include <benchmark/benchmark.h>

#include <accessibility/client.hpp>
#include <detect/mic/usage.hpp>
#include <test-support/accessibility_bus.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/scoped_env.hpp>

#include <cstdlib>
#include <optional>
#include <thread>

namespace {

const char* BENCH_LABELS = std::getenv("BENCH_LABELS") ? std::getenv("BENCH_LABELS") : "1000";

void BM_DetectorPassTwentyRecorders(benchmark::State& state) {
  test_support::PulseServer server;
  server.add_pipe_source("mic", "Microphone");
  std::vector<test_support::ChildProcess> recorders;
  for (int i = 0; i < 20; ++i) recorders.push_back(test_support::spawn_process({"parec", "-d", "mic", "--raw", "/dev/null"}));
  auto connection = pulse::Connection::open("bench");
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  for (int pass = 0; pass < 2000; ++pass) {
    auto outputs = (*connection)->source_outputs();
    if (outputs && outputs->size() >= 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  detect::PulseMicQuery query;
  std::vector<detect::InstalledApp> known;
  for (auto _ : state) {
    auto apps = query();
    if (!apps) {
      state.SkipWithError(apps.error().to_string().c_str());
      return;
    }
    auto events = detect::diff_mic_apps(known, std::move(*apps));
    benchmark::DoNotOptimize(events);
  }
  state.counters["apps"] = static_cast<double>(known.size());
}
BENCHMARK(BM_DetectorPassTwentyRecorders)->Unit(benchmark::kMillisecond);

// The bus, the accessibility bus and the window, once for the process: the client stays connected to
// the first accessibility bus it reached, and the benchmark runs its function more than once.
struct AtspiScene {
  test_support::PrivateBus bus;
  test_support::ScopedEnv env;
  std::optional<test_support::AccessibilityBus> a11y;
  test_support::ChildProcess window;
  AtspiScene() {
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    a11y.emplace(bus);
    window = test_support::spawn_process({MEETING_WINDOW, "--title", "Bench", "--button", "Leave", "--panel",
                                          "Meeting chat", "--labels", BENCH_LABELS, "--entry", "Message everyone"});
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto snapshot = accessibility::Client::shared().snapshot_window(window.pid(), "Bench", 1);
      if (snapshot && snapshot->nodes.size() > 10) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

void BM_AtspiSnapshotThousandLabels(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X server: run under xvfb-run");
    return;
  }
  static AtspiScene scene;
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto snapshot = accessibility::Client::shared().snapshot_window(scene.window.pid(), "Bench", 1);
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    nodes = snapshot->nodes.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_AtspiSnapshotThousandLabels)->Unit(benchmark::kMillisecond);

}  // namespace
