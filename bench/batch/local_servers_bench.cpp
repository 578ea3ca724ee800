// The local speech servers' batch paths: the whisper.cpp-style event reader over a large body in
// 16 KiB pieces (MB/s), spooling a recording as linear16 next to decoding it alone (MB/s of the
// recording file), and one hour of audio through the Argmax-style streamed run without pacing against
// a loopback socket fake that only counts frames (process CPU seconds).
#include <benchmark/benchmark.h>

#include <async/runtime.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>
#include <audio-utils/wav.hpp>
#include <tessarin-client/adapter/argmax/progressive.hpp>
#include <tessarin-client/adapter/argmax/spool.hpp>
#include <tessarin-client/adapter/whispercpp/batch.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/temp_dir.hpp>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::filesystem::path recording(const test_support::TempDir& dir, double seconds, std::uint16_t channels) {
  constexpr std::uint32_t kRate = 16000;
  const auto path = dir.path() / ("r" + std::to_string(static_cast<int>(seconds)) + ".wav");
  auto writer = audio_utils::WavWriter::create(
                    path, {.channels = channels, .sample_rate = kRate, .bits_per_sample = 16, .format = audio_utils::SampleFormat::Int})
                    .value();
  const auto frames = static_cast<std::uint64_t>(seconds * kRate);
  for (std::uint64_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) (void)writer.write_int(static_cast<std::int32_t>(8000 * std::sin(0.03 * i + c)));
  }
  (void)writer.finalize();
  return path;
}

void BM_WhisperCppSseReader(benchmark::State& state) {
  std::string segment =
      R"({"type":"Results","start":1.0,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":false,)"
      R"("channel":{"alternatives":[{"transcript":"hello there general","words":[],"confidence":1,"languages":[]}]},)"
      R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)"
      R"("channel_index":[0,1]})";
  std::string body;
  while (body.size() < (8u << 20)) {
    body += "event: progress\ndata: {\"percentage\":0.5,\"partial_text\":null,\"phase\":\"decoding\"}\n\n";
    body += "event: segment\ndata: " + segment + "\n\n";
  }
  std::size_t items = 0;
  for (auto _ : state) {
    tessarin_client::whispercpp::WhisperCppSseReader reader(60);
    for (std::size_t at = 0; at < body.size(); at += 16384) items += reader.feed(std::string_view(body).substr(at, 16384)).size();
    items += reader.finish().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["items"] = static_cast<double>(items) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WhisperCppSseReader)->Unit(benchmark::kMillisecond);

// Ten minutes of 16 kHz stereo: decoded alone (arg 0) or decoded into the mono spool (arg 1).
void BM_TenMinuteRecordingDecodedOrSpooled(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = recording(dir, 600, 2);
  const bool spool = state.range(0) == 1;
  for (auto _ : state) {
    if (spool) {
      auto spooled = tessarin_client::argmax::spool_linear16_audio(path, false);
      if (!spooled) state.SkipWithError(spooled.error().c_str());
      benchmark::DoNotOptimize(spooled);
    } else {
      auto decoder = audio_utils::AudioDecoder::open_file(path).value();
      const auto rate = decoder.sample_rate();
      float sink = 0;
      auto decoded = audio_utils::decode_in_chunks<audio_utils::AudioUtilsError>(
          std::move(decoder), rate, [&](audio_utils::ChunkView chunk) -> std::expected<void, audio_utils::AudioUtilsError> {
            sink += chunk[0][0];
            return {};
          });
      benchmark::DoNotOptimize(decoded);
      benchmark::DoNotOptimize(sink);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_TenMinuteRecordingDecodedOrSpooled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One hour of 16 kHz mono through the streamed run with no pause between chunks; the fake closes once
// it has every chunk and the Finalize frame.
void BM_OneHourThroughTheArgmaxRunUnpaced(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = recording(dir, 3600, 1);
  const std::size_t frames = 3600 * 2 + 1;  // 500 ms chunks and Finalize
  double cpu = 0;
  for (auto _ : state) {
    test_support::LoopbackWsServer fake({.record_frames = false},
                                        [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; });
    async::Runtime runtime;
    const double before = cpu_seconds();
    auto started = runtime.block_on(tessarin_client::argmax::start_argmax_progressive_batch(
        fake.url("/v1"), "k", {}, path, tessarin_client::argmax::ProgressivePacing{500, 0}));
    if (!started) {
      state.SkipWithError(started.error().to_string().c_str());
      break;
    }
    if (!fake.wait_for_received(frames, std::chrono::minutes(5))) state.SkipWithError("the fake did not get every frame");
    fake.send({test_support::FakeFrame::close(1000, "")});
    runtime.block_on([](tessarin_client::BatchEventStream& stream) -> async::Task<void> {
      while (co_await stream.next()) {
      }
    }(**started));
    cpu += cpu_seconds() - before;
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneHourThroughTheArgmaxRunUnpaced)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
