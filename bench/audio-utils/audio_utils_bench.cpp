// Speed of the audio utilities as multiples of real time: the counter "x_realtime" is seconds of
// audio processed per second of CPU (the sinc resampler, the LAME encoder, the voice-activity mask).
#include <audio-utils/resample.hpp>
#include <mp3/encoder.hpp>
#include <vad-masking/mask.hpp>
#include <audio-norm/speech_check.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace {

std::vector<float> tone(std::size_t frames, double rate) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate) +
                                       0.3 * std::sin(2 * std::numbers::pi * 1234.5 * static_cast<double>(i) / rate));
  return out;
}

void set_realtime(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// One channel of sinc resampling in chunks of 1024 frames, from the rate in the argument to 16 kHz.
void BM_SincResampler(benchmark::State& state) {
  const auto source_rate = static_cast<double>(state.range(0));
  auto resampler = audio_utils::make_sinc_resampler(source_rate, 16000, 1);
  audio_utils::ChannelBuffers input{tone(1024, source_rate)};
  audio_utils::ChannelBuffers output{std::vector<float>(resampler->output_frames_max())};
  std::size_t skip = 0;
  for (auto _ : state) {
    auto range = audio_utils::resample_chunk(*resampler, input, std::nullopt, output, skip);
    benchmark::DoNotOptimize(range);
  }
  set_realtime(state, 1024.0 / source_rate);
}
BENCHMARK(BM_SincResampler)->Arg(48000)->Arg(44100);

// Whole-file decoding at 48 kHz to 16 kHz through the streaming path (one second per iteration).
void BM_DecodeInChunks(benchmark::State& state) {
  struct Source {
    const std::vector<float>* samples;
    std::size_t at = 0;
    std::uint32_t sample_rate() const { return 48000; }
    std::size_t channel_count() const { return 1; }
    std::optional<float> next_sample() {
      if (at == samples->size()) return std::nullopt;
      return (*samples)[at++];
    }
  };
  const auto samples = tone(48000, 48000);
  for (auto _ : state) {
    auto summary = audio_utils::decode_in_chunks<audio_utils::AudioUtilsError>(
        Source{&samples}, 16000, [](audio_utils::ChunkView) -> std::expected<void, audio_utils::AudioUtilsError> { return {}; });
    benchmark::DoNotOptimize(summary);
  }
  set_realtime(state, 1.0);
}
BENCHMARK(BM_DecodeInChunks);

// LAME at the system's settings: mono 16 kHz (64 kbit/s), stereo 16 kHz and 48 kHz (128 kbit/s).
void BM_Mp3Encoder(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  auto encoder = mp3::Mp3Encoder::create(rate, channels);
  std::vector<std::int16_t> block(4096);
  const auto source = tone(4096, rate);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = mp3::f32_to_i16(source[i]);
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    bytes.clear();
    auto done = channels == 1 ? encoder->encode_mono(block, bytes) : encoder->encode_stereo(block, block, bytes);
    benchmark::DoNotOptimize(done);
  }
  set_realtime(state, 4096.0 / rate);
}
BENCHMARK(BM_Mp3Encoder)->Args({16000, 1})->Args({16000, 2})->Args({48000, 2});

// The voice-activity mask over 120 ms buffers of sound (the detector runs on every frame).
void BM_VadMask(benchmark::State& state) {
  vad_masking::StreamingVadMask mask({});
  const auto source = tone(1920, 16000);
  std::vector<float> buffer;
  for (auto _ : state) {
    buffer = source;
    mask.process(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  set_realtime(state, 1920.0 / 16000);
}
BENCHMARK(BM_VadMask);

// The speech check on an hour of digital silence, 16 kHz mono MP3 (64 kbit/s): read to its end.
void BM_SilentHourHasNoSpeech(benchmark::State& state) {
  test_support::TempDir tmp;
  const auto file = tmp.path() / "silence.mp3";
  {
    auto encoder = mp3::Mp3Encoder::create(16000, 1);
    const std::vector<std::int16_t> second(16000, 0);
    std::vector<std::uint8_t> bytes;
    std::ofstream out(file, std::ios::binary);
    for (int s = 0; s < 3600; ++s) {
      bytes.clear();
      (void)encoder->encode_mono(second, bytes);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bytes.clear();
    (void)encoder->flush(bytes);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  for (auto _ : state) {
    auto speech = audio_norm::audio_file_has_speech(file);
    if (!speech || *speech) state.SkipWithError(speech ? "speech found in silence" : speech.error().message.c_str());
  }
  set_realtime(state, 3600.0);
}
BENCHMARK(BM_SilentHourHasNoSpeech)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
