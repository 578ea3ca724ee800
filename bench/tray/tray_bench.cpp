// The tray's agenda, title and next refresh delay over a week of 200 events, as one refresh computes
// them.
#include "tray-plugin/schedule.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace tray_plugin;

std::vector<TrayScheduleEvent> week(int count, double now) {
  std::vector<TrayScheduleEvent> events;
  for (int i = 0; i < count; ++i) {
    const double start = now + 30'000 + i * 50.0 * 60'000;  // every 50 minutes over a week
    const double day = now - 3'600'000 + std::floor((start - now) / kTrayDayMs) * kTrayDayMs;
    events.push_back({"event-" + std::to_string(i), "Weekly sync with the platform team " + std::to_string(i),
                      "https://meet.example/abc", start, start + 1'800'000, day, day - kTrayDayMs,
                      "10:00 \u2013 10:30"});
  }
  return sorted_tray_schedule(std::move(events));
}

void BM_TrayRefreshComputations(benchmark::State& state) {
  const double now = 1'797'638'400'000;
  const auto events = week(static_cast<int>(state.range(0)), now);
  for (auto _ : state) {
    auto sections = tray_agenda_sections(events, now, true);
    auto title = tray_menu_bar_title(events, now, true, false, std::nullopt);
    auto delay = next_tray_refresh_delay(events, now, true, false);
    benchmark::DoNotOptimize(sections);
    benchmark::DoNotOptimize(title);
    benchmark::DoNotOptimize(delay);
  }
}
BENCHMARK(BM_TrayRefreshComputations)->Arg(200);

}  // namespace
BENCHMARK_MAIN();
