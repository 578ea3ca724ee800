// Capture-path costs: the real-time ring across two threads, the cubic resampler against real time, and
// one second of 48 kHz stereo system audio pushed, read and resampled to 16 kHz mono chunks.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <benchmark/benchmark.h>

#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/rt_ring.hpp"
#include "resampler/driver.hpp"

namespace {

using namespace audio_actual;

// Samples per second through the ring, one producer thread and one consumer thread.
void BM_RtRingTwoThreads(benchmark::State& state) {
  const std::size_t burst = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto [producer, consumer] = make_rt_ring(kRingCapacity);
    constexpr std::size_t kTotal = 1 << 24;
    std::thread writer([&, p = std::move(producer)]() mutable {
      std::vector<float> data(burst, 0.5f);
      std::size_t sent = 0;
      while (sent < kTotal) sent += p.write(data.data(), std::min(burst, kTotal - sent));
    });
    std::vector<float> out(256);
    std::size_t got = 0;
    while (got < kTotal) got += consumer.pop(out.data(), out.size());
    writer.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (1 << 24));
}
BENCHMARK(BM_RtRingTwoThreads)->Arg(480)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds of 48 kHz audio resampled to 16 kHz per second of CPU: items are input samples.
void BM_CubicResampler48To16(benchmark::State& state) {
  resampler::ResamplerDriver driver(*resampler::resampler_new(16000.0 / 48000.0, 1920), 1920, 1920);
  std::vector<float> input(48000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 97) / 97.0f;
  for (auto _ : state) {
    for (float s : input) driver.push(s);
    benchmark::DoNotOptimize(driver.process_ready());
    while (auto chunk = driver.take_chunk(false)) benchmark::DoNotOptimize(chunk->data());
  }
  state.SetItemsProcessed(state.iterations() * 48000);
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CubicResampler48To16);

// One second of captured system audio: 48 kHz stereo f32 packets of 10 ms pushed into the ring, read
// through the async ring and resampled to 16 kHz mono chunks of 1,920. The time per iteration is the
// CPU one second of capture costs (divide by 10 ms for the share of one core).
void BM_CaptureAndResampleOneSecond(benchmark::State& state) {
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  std::vector<std::byte> packet(480 * 2 * sizeof(float));
  for (std::size_t i = 0; i < packet.size() / sizeof(float); ++i) {
    const float v = static_cast<float>(i % 50) / 50.0f;
    std::memcpy(packet.data() + i * sizeof(float), &v, sizeof v);
  }
  std::vector<float> scratch(8192);
  for (auto _ : state) {
    auto [producer, consumer] = make_rt_ring(kRingCapacity);
    auto cells = RingCells::make();
    for (int p = 0; p < 100; ++p) rt_after_push(cells, rt_push_interleaved_bytes(packet, 2, scratch, producer));
    cells.producer_ended();
    auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
    auto stream = *ResampledStream::create(
        shared_rate_ring_source(AsyncRing(std::move(consumer), cells), rate), 48000, 16000, 1920);
    std::size_t out = 0;
    runtime.block_on([&]() -> async::Task<void> {
      while (auto item = co_await stream.next()) out += (*item)->size();
    }());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CaptureAndResampleOneSecond)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
