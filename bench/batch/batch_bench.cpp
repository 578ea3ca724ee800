// A generated 2-hour recording through the streamed route, against a loopback fake of OpenAI's
// streamed transcription that answers at once: the recording is cut into five 1500 s MP3 segments,
// each uploaded and its server-sent events read into one transcript. And the same recording through
// the direct route: whole to a Deepgram fake, and in five 1500 s parts to a Groq fake, the answers
// merged. Reports wall and process CPU time per run and CPU time as a share of the audio's duration.
#include <benchmark/benchmark.h>

#include <async/runtime.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>
#include <vaviroru2-core/direct_run.hpp>
#include <vaviroru2-core/run.hpp>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

constexpr double kSeconds = 2 * 60 * 60;
constexpr std::uint32_t kRate = 8000;

std::filesystem::path make_recording(const test_support::TempDir& dir) {
  const auto path = dir.path() / "two-hours.wav";
  auto writer = audio_utils::WavWriter::create(
                    path, {.channels = 1, .sample_rate = kRate, .bits_per_sample = 16, .format = audio_utils::SampleFormat::Int})
                    .value();
  std::vector<std::int32_t> second(kRate);
  for (std::uint32_t i = 0; i < kRate; ++i) second[i] = static_cast<std::int32_t>(8000 * std::sin(0.03 * i));
  for (int s = 0; s < static_cast<int>(kSeconds); ++s) {
    for (auto sample : second) (void)writer.write_int(sample);
  }
  (void)writer.finalize();
  return path;
}

std::string transcript_events() {
  std::string body;
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    body += R"(data: {"type":"transcript.text.delta","delta":" word)" + std::to_string(i) + "\"}\n\n";
    text += " word" + std::to_string(i);
  }
  body += R"(data: {"type":"transcript.text.done","text":")" + text + "\"}\n\ndata: [DONE]\n\n";
  return body;
}

class NullSink final : public vaviroru2_core::BatchProgressSink {
 public:
  void emit(std::string_view, const tessarin_interface::BatchStreamEvent&) override {}
  bool cancelled() const override { return false; }
};

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `run()` (a run against `fake`) once per iteration and reports its CPU time.
template <class Run>
void measure(benchmark::State& state, const test_support::LoopbackHttpServer& fake, Run run) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    auto outcome = run();
    cpu += process_cpu_seconds() - before;
    if (!outcome) state.SkipWithError(outcome.error().to_string().c_str());
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["requests"] = static_cast<double>(fake.requests().size()) / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_share_of_audio_pct"] = 100.0 * cpu / static_cast<double>(state.iterations()) / kSeconds;
}

void BM_TwoHourRecordingStreamedInFiveSegments(benchmark::State& state) {
  test_support::TempDir dir;
  const auto recording = make_recording(dir);
  const auto events = transcript_events();
  test_support::LoopbackHttpServer fake({}, [&](const test_support::RecordedRequest&) {
    return test_support::FakeReply{.headers = {{"Content-Type", "text/event-stream"}}, .body = events};
  });
  async::Runtime runtime;
  measure(state, fake, [&] {
    vaviroru2_core::BatchRunParams params;
    params.session_id = "bench";
    params.provider = vaviroru2_core::BatchProvider::openai;
    params.file_path = recording.string();
    params.base_url = fake.url("/v1");
    params.api_key = "k";
    return runtime.block_on(vaviroru2_core::run_batch_transcription(params, std::make_shared<NullSink>()));
  });
}
BENCHMARK(BM_TwoHourRecordingStreamedInFiveSegments)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// A transcript of `words` words in the answer form of the provider (Deepgram's or the compatible one).
std::string direct_answer(bool deepgram, int words) {
  std::string list;
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) list += ",";
    list += R"({"word":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(i * 0.5) + R"(,"end":)" +
            std::to_string(i * 0.5 + 0.4) + (deepgram ? R"(,"confidence":0.9,"speaker":)" + std::to_string(i % 3) : "") + "}";
    text += (i ? " word" : "word") + std::to_string(i);
  }
  if (!deepgram) return R"({"text":")" + text + R"(","words":[)" + list + "]}";
  return R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":")" + text +
         R"(","confidence":0.9,"words":[)" + list + "]}]}]}}";
}

void direct_route(benchmark::State& state, tessarin_client::AdapterKind kind, std::string base_path, bool deepgram,
                  int words_per_answer) {
  test_support::TempDir dir;
  const auto recording = make_recording(dir);
  const auto answer = direct_answer(deepgram, words_per_answer);
  test_support::LoopbackHttpServer fake({}, [&](const test_support::RecordedRequest&) {
    return test_support::FakeReply{.headers = {{"Content-Type", "application/json"}}, .body = answer};
  });
  async::Runtime runtime;
  measure(state, fake, [&] {
    vaviroru2_core::DirectBatchRequest request{"bench", recording.string(), fake.url(base_path), "k"};
    return runtime.block_on(vaviroru2_core::direct_batch_transcribe(std::move(request), {}, kind));
  });
}

void BM_TwoHourRecordingDirectWholeToDeepgram(benchmark::State& state) {
  direct_route(state, tessarin_client::AdapterKind::deepgram, "/v1", true, 14400);
}
BENCHMARK(BM_TwoHourRecordingDirectWholeToDeepgram)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_TwoHourRecordingDirectInFivePartsToGroq(benchmark::State& state) {
  direct_route(state, tessarin_client::AdapterKind::groq, "/openai/v1", false, 3000);
}
BENCHMARK(BM_TwoHourRecordingDirectInFivePartsToGroq)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
