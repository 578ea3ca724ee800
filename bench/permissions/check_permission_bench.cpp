// check_permission of the microphone on a private PulseAudio server, whose default source is the
// speakers' monitor (it delivers samples at once, as a real microphone does): the trial capture's
// start, first sample and stop, through the plugin's command and the blocking pool.
#include <permissions-plugin/plugin.hpp>

#include <listener-core/source/source.hpp>
#include <plugin_test_app.hpp>
#include <test-support/pulse_server.hpp>

#include <benchmark/benchmark.h>

namespace {

void BM_CheckMicrophone(benchmark::State& state) {
  test_support::PulseServer pulse;
  pulse.load_module("module-remap-source master=speakers.monitor source_name=mic source_properties=device.description=Microphone");
  test_support::run_process({"pactl", "set-default-source", "mic"});
  plugin_testing::TempHome home;
  auto plugin = permissions_plugin::init_permissions_plugin();
  plugin_testing::PluginTestApp app({plugin});
  app.handle().manage(std::shared_ptr<listener_core::AudioProvider>(std::make_shared<listener_core::PulseAudioProvider>()));
  for (auto _ : state) {
    auto answer = app.call(plugin, "check_permission", {{"permission", "microphone"}});
    if (answer != plugin_testing::resolved("authorized")) {
      state.SkipWithError(answer.dump().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckMicrophone)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
