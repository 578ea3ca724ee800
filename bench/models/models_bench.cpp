// The on-device models and their arithmetic: the voice-activity model per 512-sample chunk, the filter
// bank of 10 s, centroid linkage of 5,400 vectors of 256, the echo canceller's own work per hop beside
// its two model runs, and the speech check of a silent hour of 48 kHz MP3 (made once with sox).
#include <aec/processor.hpp>
#include <audio-norm/speech_check.hpp>
#include <embedding/fbank.hpp>
#include <fft/real_fft.hpp>
#include <pyannote-local/clustering.hpp>
#include <vad/silero.hpp>

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.71f * static_cast<float>(i));
  return out;
}

void BM_SileroChunk(benchmark::State& state) {
  auto vad = vad::silero_vad_new();
  if (!vad) return state.SkipWithError(vad.error().to_string().c_str());
  const auto audio = tone(512 * 64);
  std::size_t at = 0;
  for (auto _ : state) {
    auto p = vad->predict(std::span(audio).subspan(at, 512), 16000);
    benchmark::DoNotOptimize(p);
    at = (at + 512) % audio.size();
  }
}
BENCHMARK(BM_SileroChunk)->Unit(benchmark::kMicrosecond);

// The 512-point real transform of the filter bank and the echo canceller, beside kissfft's.
void BM_RealFft512(benchmark::State& state) {
  std::array<float, fft::kRealFftSize> x;
  const auto audio = tone(x.size());
  std::copy(audio.begin(), audio.end(), x.begin());
  fft::Spectrum spectrum;
  for (auto _ : state) {
    fft::real_fft_forward(x, spectrum);
    benchmark::DoNotOptimize(spectrum);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFft512);

void BM_KissFftr512(benchmark::State& state) {
  auto* plan = kiss_fftr_alloc(512, 0, nullptr, nullptr);
  const auto x = tone(512);
  std::vector<kiss_fft_cpx> spectrum(257);
  for (auto _ : state) {
    kiss_fftr(plan, x.data(), spectrum.data());
    benchmark::DoNotOptimize(spectrum.data());
    benchmark::ClobberMemory();
  }
  kiss_fftr_free(plan);
}
BENCHMARK(BM_KissFftr512);

void BM_Fbank10s(benchmark::State& state) {
  auto audio = tone(160000);
  for (auto& s : audio) s *= 32768.0f;
  for (auto _ : state) {
    auto f = embedding::compute_fbank(audio);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Fbank10s)->Unit(benchmark::kMillisecond);

// Speaker embeddings as they come: eight voices, each vector its voice's direction plus noise of about
// the same length (cosine about 0.7 within a voice).
void BM_Linkage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0, 1);
  std::vector<std::vector<float>> voices(8, std::vector<float>(256));
  for (auto& v : voices) {
    float norm = 0;
    for (auto& x : v) {
      x = normal(rng);
      norm += x * x;
    }
    for (auto& x : v) x /= std::sqrt(norm);
  }
  std::vector<std::vector<float>> vectors(n, std::vector<float>(256));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < 256; ++d) vectors[i][d] = voices[i % 8][d] + normal(rng) / 16;
  }
  for (auto _ : state) {
    auto steps = pyannote_local::centroid_linkage(vectors);
    benchmark::DoNotOptimize(steps);
  }
  state.counters["matrix_MB"] = static_cast<double>(n * (n - 1) / 2 * sizeof(float)) / 1e6;
  state.counters["vectors_MB"] = static_cast<double>(3 * n * 256 * sizeof(float)) / 1e6;  // input, sums, centroids
}
BENCHMARK(BM_Linkage)->Arg(1000)->Arg(5400)->Unit(benchmark::kMillisecond)->Iterations(1);

// Stages that cost nothing: what remains is the canceller's own work per 128-sample hop.
class NullStage final : public aec::StageSession {
 public:
  explicit NullStage(std::size_t out) : out_(out) {}
  std::expected<aec::StageOutput, aec::AecError> run(std::span<const float>, std::span<const float>,
                                                     std::span<const float> state) override {
    return aec::StageOutput{std::vector<float>(out_, 0.5f), std::vector<float>(state.begin(), state.end())};
  }

 private:
  std::size_t out_;
};

void BM_AecHopOverhead(benchmark::State& state) {
  auto p = aec::aec_processor_new([](int stage) -> std::expected<std::unique_ptr<aec::StageSession>, std::string> {
    return std::make_unique<NullStage>(stage == 1 ? aec::kBins : aec::kBlockLength);
  });
  const auto mic = tone(1920), loopback = tone(1920);
  for (auto _ : state) {
    auto out = p->process_pair(mic, loopback);
    benchmark::DoNotOptimize(out);
  }
  state.counters["per_hop_us"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 15, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AecHopOverhead)->Unit(benchmark::kMicrosecond);

void BM_SpeechCheckSilentHourMp3(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "brevanto-bench-silent-hour-48k.mp3";
  if (!std::filesystem::exists(file)) {
    const std::string make = "sox -n -r 48000 -c 1 '" + file.string() + "' trim 0 3600 2>/dev/null";
    if (std::system(make.c_str()) != 0) return state.SkipWithError("sox with MP3 support is needed");
  }
  for (auto _ : state) {
    auto r = audio_norm::audio_file_has_speech(file);
    if (!r || *r) return state.SkipWithError("expected a definite false");
  }
}
BENCHMARK(BM_SpeechCheckSilentHourMp3)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
