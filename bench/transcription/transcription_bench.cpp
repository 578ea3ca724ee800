// What the capture runtime costs per session report: the amplitude stream (the busiest event) and a
// live segment delta with its store update, each written as the front end receives it; and the
// SubStation reader on a dialogue line of unclosed "{" (read once, so time grows with the length).
#include <transcription-plugin/capture_runtime.hpp>
#include <transcription-plugin/subtitles.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace transcription_plugin;

CaptureRuntime make_runtime(std::size_t& bytes) {
  CaptureRuntimeHooks hooks;
  hooks.emit = [&bytes](std::string_view, std::string payload) { bytes += payload.size(); };
  hooks.vault_dir = [] { return std::filesystem::path("/tmp"); };
  return CaptureRuntime(std::move(hooks), {}, {}, {}, {});
}

void BM_AmplitudeEvents(benchmark::State& state) {
  std::size_t bytes = 0;
  auto runtime = make_runtime(bytes);
  const std::string session = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (auto _ : state) {
    listener_core::DataEvent event{listener_core::DataEvent::Kind::amplitude, session, 1234, 4321, false, 0};
    runtime.runtime_emit_data(std::move(event));
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_AmplitudeEvents);

void BM_SegmentDeltaIntoAFullStore(benchmark::State& state) {
  std::size_t bytes = 0;
  auto runtime = make_runtime(bytes);
  const std::string session = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::int64_t start = 0;
  for (auto _ : state) {
    transcript::LiveTranscriptSegment segment;
    segment.id = "seg-" + std::to_string(start);
    segment.start_ms = start;
    segment.end_ms = start + 900;
    segment.text = "a few words of live transcript";
    start += 1000;
    transcript::LiveTranscriptSegmentDelta delta{{std::move(segment)}, {}};
    runtime.emit_transcript_segment_delta(session, std::move(delta));
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SegmentDeltaIntoAFullStore);

}  // namespace

void BM_SubStationUnclosedBraces(benchmark::State& state) {
  const std::string text = "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00," +
                           std::string(static_cast<std::size_t>(state.range(0)), '{') + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_subtitle_text(SubtitleFormat::ass, text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SubStationUnclosedBraces)->RangeMultiplier(4)->Range(100'000, 1'600'000)->Complexity();

BENCHMARK_MAIN();
