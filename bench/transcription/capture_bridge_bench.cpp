// The capture events as the page receives them, through the headless bridge (a Beast WebSocket client
// on 127.0.0.1 in the page's place):
// - BM_StartCaptureToFirstDataEvent: `start_capture` of a batch session on a private PulseAudio server
//   (the microphone remaps the default output's monitor) until the first "capture-data-event" arrives;
//   each iteration then stops the session and waits for "stopped" outside the timing. The argument is
//   the media-pause switch.
// - BM_CaptureEventsThroughTheBridge: amplitude reports of the capture runtime, emitted as the plugin
//   emits them, until the client has read them all (events per second carried to the page).
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/permissions.hpp>
#include <listener-core/source/source.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>
#include <transcription-plugin/capture_runtime.hpp>
#include <transcription-plugin/plugin.hpp>

#include "bridged_app.hpp"

#include <async/runtime.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDataEvent = "plugin:transcription:capture-data-event";
constexpr std::string_view kLifecycleEvent = "plugin:transcription:capture-lifecycle-event";

std::string random_uuid() {
  static std::mt19937_64 random{std::random_device{}()};
  const auto hex = [](std::uint64_t value, int digits) {
    std::string out;
    for (int i = digits - 1; i >= 0; --i) out += "0123456789abcdef"[(value >> (4 * i)) & 0xf];
    return out;
  };
  const auto a = random(), b = random();
  return hex(a >> 32, 8) + "-" + hex((a >> 16) & 0xffff, 4) + "-4" + hex(a & 0xfff, 3) + "-a" + hex(b >> 52, 3) + "-" +
         hex(b & 0xffffffffffffULL, 12);
}

using bench_support::BridgedApp;

bool is_event(const nlohmann::json& message, std::string_view name) {
  return message.value("type", "") == "event" && message.value("event", "") == name;
}

void BM_StartCaptureToFirstDataEvent(benchmark::State& state) {
  test_support::PulseServer pulse;  // first: every client of the process talks to it
  pulse.load_module(
      "module-remap-source master=speakers.monitor source_name=mic source_properties=device.description=Microphone");
  pulse.set_default_source("mic");
  test_support::TempDir vault;
  host::Plugin settings;
  settings.name = "settings-stand-in";
  settings.setup = [base = vault.path()](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(settings_plugin::StartupSnapshot{base});
    return {};
  };
  std::vector<host::Plugin> plugins;
  plugins.push_back(std::move(settings));
  plugins.push_back(transcription_plugin::init_transcription_plugin({.children = listener_core::capture_session_children()}));
  BridgedApp bridged(std::move(plugins), [](host::Builder& builder) {
    builder.manage(std::shared_ptr<listener_core::AudioProvider>(std::make_shared<listener_core::PulseAudioProvider>()));
  });
  // The root actor is spawned by the plugin's set-up without waiting: wait until it answers.
  for (;;) {
    const auto id = bridged.invoke("plugin:transcription|get_capture_state", nlohmann::json::object());
    auto answer = bridged.read_until([id](const nlohmann::json& m) { return m.value("id", 0ULL) == id; });
    if (answer.value("type", "") == "resolve") break;
  }
  // The argument switches media pausing (on by default; it runs beside the start, on the blocking pool).
  const auto media = bridged.invoke("plugin:transcription|set_media_pause_enabled", {{"enabled", state.range(0) != 0}});
  bridged.read_until([media](const nlohmann::json& m) { return m.value("id", 0ULL) == media; });

  for (auto _ : state) {
    const auto session = random_uuid();
    const nlohmann::json params = {{"session_id", session}, {"languages", {"en"}}, {"model", "nova-3"},
                                   {"base_url", "https://api.deepgram.com"}, {"api_key", "k"},
                                   {"keywords", nlohmann::json::array()}, {"onboarding", false},
                                   {"transcription_mode", "batch"}, {"retain_audio", false}};
    const auto started_at = Clock::now();
    const auto id = bridged.invoke("plugin:transcription|start_capture", {{"params", params}});
    bridged.read_until([&](const nlohmann::json& m) {
      if (m.value("id", 0ULL) == id && m.value("type", "") == "reject") throw std::runtime_error(m.dump());
      return is_event(m, kDataEvent) && m["payload"].value("session_id", "") == session;
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started_at).count());

    bridged.invoke("plugin:transcription|stop_capture", nlohmann::json::object());
    bridged.read_until([&](const nlohmann::json& m) {
      return is_event(m, kLifecycleEvent) && m["payload"].value("type", "") == "stopped" &&
             m["payload"].value("session_id", "") == session;
    });
  }
}
BENCHMARK(BM_StartCaptureToFirstDataEvent)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CaptureEventsThroughTheBridge(benchmark::State& state) {
  BridgedApp bridged({});
  const auto handle = bridged.app->handle();
  transcription_plugin::CaptureRuntimeHooks hooks;
  hooks.emit = [handle](std::string_view name, std::string payload) { handle.emit_text(name, std::move(payload)); };
  hooks.vault_dir = [] { return std::filesystem::path("/tmp"); };
  transcription_plugin::CaptureRuntime runtime(std::move(hooks), {}, {}, {}, {});
  const std::string session = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto batch = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      listener_core::DataEvent event{listener_core::DataEvent::Kind::amplitude, session, 1234, 4321, false, 0};
      runtime.runtime_emit_data(std::move(event));
    }
    for (std::size_t i = 0; i < batch; ++i) benchmark::DoNotOptimize(bridged.read());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}
BENCHMARK(BM_CaptureEventsThroughTheBridge)->Arg(1)->Arg(256)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
