// The capture pipeline's own work per second of audio: pairing chunks into frames, the raw tap's WAV
// writing and FLAC conversion, one delay estimate of the synchronisation window, and the reference
// alignment (probe and delay lines) of a stream with echo cancellation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <filesystem>
#include <random>

#include <audio-actual/joiner.hpp>
#include <audio-actual/raw_tap.hpp>
#include <audio-actual/reference_alignment.hpp>
#include <audio-sync/delay_estimator.hpp>
#include <audio-utils/wav.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <brevanto-flac/flac.hpp>

namespace {

std::vector<float> speech_like(std::size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(0.031f * i) * std::sin(0.0007f * i) + noise(rng);
  return out;
}

std::filesystem::path bench_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// One minute of 16 kHz chunks of 1920 from both sides through the joiner (items: seconds of audio).
void BM_JoinerPairsOneMinute(benchmark::State& state) {
  const std::vector<float> chunk(1920, 0.1f);
  for (auto _ : state) {
    audio_actual::StreamJoiner joiner;
    for (int i = 0; i < 500; ++i) {
      joiner.push_mic(chunk);
      joiner.push_speaker(chunk);
      while (auto pair = joiner.pop_pair()) benchmark::DoNotOptimize(pair);
    }
  }
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_JoinerPairsOneMinute);

// The raw tap: one minute of 48 kHz samples pushed and written as a WAV segment with its sidecar (real time).
void BM_RawTapWritesOneMinute(benchmark::State& state) {
  const auto dir = bench_dir();
  const auto samples = speech_like(48000 * 60);
  for (auto _ : state) {
    {
      auto tap = audio_actual::raw_tap_spawn(dir, audio_actual::RawTrack::Mic, [](const std::filesystem::path&) {});
      for (float x : samples) tap->push(x, 48000);
    }
    (void)brevanto_flac::wait_for_background_work(std::chrono::seconds(30));  // the writer's part
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_RawTapWritesOneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

// FLAC conversion (encode, write, decode and verify) of one minute at 48 kHz.
void BM_FlacConversionOneMinute(benchmark::State& state) {
  const auto dir = bench_dir();
  const auto samples = speech_like(48000 * 60);
  for (auto _ : state) {
    state.PauseTiming();
    const auto wav = dir / "raw_mic.1.wav";
    auto writer = audio_utils::WavWriter::create(wav, audio_utils::WavSpec{.channels = 1, .sample_rate = 48000});
    (void)writer->write_floats(samples);
    (void)writer->finalize();
    std::ofstream(dir / "raw_mic.1.json") << "{}";
    state.ResumeTiming();
    auto out = brevanto_flac::convert_segment_to_flac(wav);
    if (!out) state.SkipWithError(out.error().message.c_str());
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_FlacConversionOneMinute)->Unit(benchmark::kMillisecond);

// One GCC-PHAT estimate over the 16 kHz probe window (16384 samples, lags ±9600): the probe runs one a second.
void BM_DelayEstimate16k(benchmark::State& state) {
  audio_sync::DelayEstimator estimator(16384, 9600);
  const auto reference = speech_like(16384);
  std::vector<float> observed(16384, 0.0f);
  for (std::size_t i = 160; i < observed.size(); ++i) observed[i] = 0.5f * reference[i - 160];
  for (auto _ : state) benchmark::DoNotOptimize(estimator.estimate(reference, observed));
}
BENCHMARK(BM_DelayEstimate16k)->Unit(benchmark::kMicrosecond);

// Reference alignment of a joined stream with echo cancellation: one minute of 1920-sample pairs at
// 16 kHz through the synchronisation probe (one analysis a second) and the two delay lines, locked on a
// lag of 160 samples.
void BM_AlignmentOneMinute(benchmark::State& state) {
  const auto system = speech_like(16000 * 60 + 160);
  std::vector<float> mic(16000 * 60);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = 0.5f * system[i];
  for (auto _ : state) {
    audio_actual::AlignmentState alignment(16000, false);
    for (std::size_t at = 0; at + 1920 <= mic.size(); at += 1920) {
      benchmark::DoNotOptimize(alignment.align_pair(std::span(system).subspan(at + 160, 1920), std::span(mic).subspan(at, 1920)));
    }
  }
  state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_AlignmentOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
