// The floating bar's hot path through the headless bridge: floating_bar_update_amplitude round trips
// (with the bar open and a state cached, so every call patches the state and emits one event), and
// one floating_bar_update that fits the open bar. Latency percentiles are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fixture.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using windows_plugin::testing::BridgeClient;
using windows_plugin::testing::WindowsApp;

json bar_state(bool expanded) {
  return {{"amplitude", 0.2},         {"title", "Standup"},          {"status", "recording"},
          {"colorScheme", "dark"},    {"opacity", 0.78},             {"liveCaptionOpacity", 0.3},
          {"liveCaptionWidth", 440},  {"liveCaptionLineCount", 1},   {"liveCaptionPosition", "topCenter"},
          {"liveCaptionMinimized", !expanded}, {"liveCaptionToggleVisible", expanded}};
}

struct Served {
  WindowsApp app;
  windows_plugin::testing::PageClient client = (create(app), app.connect("main"));
  static void create(WindowsApp& a) { (void)a.handle().create_window({.label = "main"}); }
  Served() {
    client.call("plugin:windows|floating_bar_show");
    client.call("plugin:windows|floating_bar_update", {{"state", bar_state(false)}});
  }
};

void report_latency(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
}

void BM_FloatingBarUpdateAmplitude(benchmark::State& state) {
  Served served;
  std::vector<double> micros;
  double level = 0;
  for (auto _ : state) {
    level = level >= 1 ? 0 : level + 0.01;
    const auto start = Clock::now();
    auto answer = served.client.call("plugin:windows|floating_bar_update_amplitude", {{"amplitude", level}});
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer["type"] != "resolve") state.SkipWithError(answer.dump().c_str());
  }
  report_latency(state, micros);
}
BENCHMARK(BM_FloatingBarUpdateAmplitude)->UseRealTime();

void BM_FloatingBarUpdateFit(benchmark::State& state) {
  Served served;
  std::vector<double> micros;
  bool expanded = false;
  for (auto _ : state) {
    expanded = !expanded;  // every call changes the size, so each one fits and moves the window
    const auto start = Clock::now();
    auto answer = served.client.call("plugin:windows|floating_bar_update", {{"state", bar_state(expanded)}});
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer["type"] != "resolve") state.SkipWithError(answer.dump().c_str());
  }
  report_latency(state, micros);
}
BENCHMARK(BM_FloatingBarUpdateFit)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
