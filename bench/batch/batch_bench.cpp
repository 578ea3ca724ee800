// A generated 2-hour recording through the streamed route, against a loopback fake of OpenAI's
// streamed transcription that answers at once: the recording is cut into five 1500 s MP3 segments,
// each uploaded and its server-sent events read into one transcript. Reports wall and process CPU
// time per run and CPU time as a share of the audio's duration.
#include <benchmark/benchmark.h>

#include <async/runtime.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>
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

void BM_TwoHourRecordingStreamedInFiveSegments(benchmark::State& state) {
  test_support::TempDir dir;
  const auto recording = make_recording(dir);
  const auto events = transcript_events();
  test_support::LoopbackHttpServer fake({}, [&](const test_support::RecordedRequest&) {
    return test_support::FakeReply{.headers = {{"Content-Type", "text/event-stream"}}, .body = events};
  });
  async::Runtime runtime;
  double cpu = 0;
  for (auto _ : state) {
    vaviroru2_core::BatchRunParams params;
    params.session_id = "bench";
    params.provider = vaviroru2_core::BatchProvider::openai;
    params.file_path = recording.string();
    params.base_url = fake.url("/v1");
    params.api_key = "k";
    const double before = process_cpu_seconds();
    auto outcome = runtime.block_on(vaviroru2_core::run_batch_transcription(params, std::make_shared<NullSink>()));
    cpu += process_cpu_seconds() - before;
    if (!outcome) state.SkipWithError(outcome.error().to_string().c_str());
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["requests"] = static_cast<double>(fake.requests().size()) / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_share_of_audio_pct"] = 100.0 * cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_TwoHourRecordingStreamedInFiveSegments)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
