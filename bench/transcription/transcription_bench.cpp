// What the capture runtime costs per session report: the amplitude stream (the busiest event) and a
// live segment delta with its store update, each written as the front end receives it; and the
// SubStation reader on a dialogue line of unclosed "{" (read once, so time grows with the length); a
// 2-hour transcript's render request read from the bridge's content, and its render and reply.
#include <transcription-plugin/capture_records.hpp>
#include <transcription-plugin/capture_runtime.hpp>
#include <transcription-plugin/subtitles.hpp>

#include <json/json.hpp>
#include <transcript/render.hpp>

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

// The request a 2-hour transcript makes: 20,000 words of three remote speakers in turns of 20, as
// the bridge hands it to the command (its message text read into content).
json::Content two_hour_render_request() {
  nlohmann::json words = nlohmann::json::array();
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t start = std::int64_t{i} * 7'200'000 / 20'000;
    words.push_back({{"id", "w" + std::to_string(i)}, {"text", "release"}, {"start_ms", start},
                     {"end_ms", start + 300}, {"channel", 1}, {"speaker_index", (i / 20) % 3}});
  }
  nlohmann::json request = {{"transcripts", {{{"started_at", 0}, {"words", words}, {"assignments", nlohmann::json::array()}}}},
                            {"participant_human_ids", nlohmann::json::array()},
                            {"humans", nlohmann::json::array()}};
  return *json::content_from_text(request.dump());
}

// The command's argument read (members in key order, so the first failure is the first in key order).
void BM_RenderRequestRead(benchmark::State& state) {
  const json::Content request = two_hour_render_request();
  for (auto _ : state) {
    auto read = json::from_content<KeyOrdered<transcript::RenderTranscriptRequest>>(request);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_RenderRequestRead)->Unit(benchmark::kMillisecond);

// The render and the segments written as the front end receives them.
void BM_RenderTwoHourTranscript(benchmark::State& state) {
  const auto request = json::from_content<KeyOrdered<transcript::RenderTranscriptRequest>>(two_hour_render_request());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto segments = transcript::render_transcript(request->value);
    bytes = json::to_text(segments).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_out"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderTwoHourTranscript)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
