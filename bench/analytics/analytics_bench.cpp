// analytics_enqueue on the caller's thread while the endpoint holds every delivery: 32 permits
// taken, every further event read against the switch, refused a permit and logged (a subscriber that
// keeps nothing), as a burst from a busy window would be; and the accepted path's enrichment.
#include <analytics-plugin/plugin.hpp>
#include <async/semaphore.hpp>
#include <base/log.hpp>
#include <host/testing/headless_app.hpp>
#include <store2-plugin/plugin.hpp>
#include <test-support/temp_home.hpp>

#include <benchmark/benchmark.h>

namespace {

struct Discard : base::log::Subscriber {
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event&) override {}
};

struct Held : analytics::CaptureClient {
  async::Semaphore gate{0};
  async::Task<std::expected<void, std::string>> capture(analytics::ServiceEvent) override {
    (co_await gate.acquire()).forget();
    co_return std::expected<void, std::string>{};
  }
};

analytics::AnalyticsPayload sample() {
  return analytics::AnalyticsPayloadBuilder("settings_opened").with("tab", "general").with("count", 3).build();
}

void BM_EnqueueWhileStalled(benchmark::State& state) {
  test_support::TempHome home;
  auto held = std::make_shared<Held>();
  auto previous = base::log::set_subscriber(std::make_shared<Discard>());
  {
    host::testing::HeadlessApp app([&](host::Builder& builder) {
      builder
          .plugin(analytics_plugin::analytics_plugin_init(
              {.client = analytics::AnalyticsClientConfig{},
               .capture_client = [held](const analytics::AnalyticsClientConfig&) { return held; },
               .fingerprint = [] { return std::string("f"); },
               .wall_clock = {}}))
          .plugin(store2_plugin::store2_plugin_init());
    });
    analytics_plugin::AnalyticsPluginExt ext(app.handle());
    for (int i = 0; i < 32; ++i) ext.analytics_enqueue(sample());
    for (auto _ : state) ext.analytics_enqueue(sample());
    held->gate.add_permits(1 << 20);
  }
  base::log::set_subscriber(previous);
}
BENCHMARK(BM_EnqueueWhileStalled);

void BM_Enrich(benchmark::State& state) {
  test_support::TempHome home;
  host::testing::HeadlessApp app([&](host::Builder& builder) {
    builder.plugin(analytics_plugin::analytics_plugin_init({})).plugin(store2_plugin::store2_plugin_init());
  });
  analytics_plugin::AnalyticsPluginExt ext(app.handle());
  for (auto _ : state) {
    auto payload = sample();
    ext.analytics_enrich(payload);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_Enrich);

}  // namespace

BENCHMARK_MAIN();
