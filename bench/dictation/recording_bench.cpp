// A 300 s dictation through the recording task: 3000 blocks of 1600 samples into the WAV file, a level
// update per block and every block converted for the live preview (a session that takes them all), on
// the paused clock, so the time measured is the recorder's own work. Goal: under 0.2 % of one core,
// that is under 600 ms of process CPU (the CPU column) for the 300 s.
#include <benchmark/benchmark.h>

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include "scripted_mic.hpp"
#include "updates_probe.hpp"

#include "dictation-plugin/insertion.hpp"

namespace {

using namespace dictation;

void RecordingTask300s(benchmark::State& state) {
  test_support::TempDir tmp;
  PreviewSession session = [](PreviewConfig, PreviewAudioReceiver audio, UpdateSender) -> async::Task<std::optional<std::string>> {
    while (co_await audio.recv()) {
    }
    co_return "text";
  };
  for (auto _ : state) {
    auto mic = std::make_shared<ScriptedMic>();
    UpdatesProbe updates;
    Recorder recorder(session, tmp.path());
    auto audio = async::testing::run_paused([&]() -> async::Task<std::expected<RecordedAudio, DictationError>> {
      std::optional<PreviewConfig> preview = PreviewConfig{};
      (void)co_await recorder.start(mic, std::nullopt, "bench", preview, updates.sender());
      for (int i = 0; i < 2999; ++i) co_await mic->frame(0.1f);
      co_return co_await recorder.stop("bench");
    }());
    if (!audio) state.SkipWithError("the recording failed");
    else std::filesystem::remove(audio->file_path);
  }
}
BENCHMARK(RecordingTask300s)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

void TypeableText200(benchmark::State& state) {
  const std::string text = std::string(190, 'a') + "Grüße 👋\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(typeable_text(text));
}
BENCHMARK(TypeableText200);

}  // namespace
