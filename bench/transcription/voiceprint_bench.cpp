// Voiceprint matching of a two-hour transcript apart from the database and the secret store (layout,
// similarity of 8 speakers' spans against 30 exemplars, assignment, hints), and the audio step of
// extraction on a 48 kHz stereo MP3 apart from the model (decode, 16 kHz blocks, span samples kept).
// The audio counter "share_of_length" is CPU time over the recording's length.
#include <transcription-plugin/voiceprint_hints.hpp>
#include <transcription-plugin/voiceprint_spans.hpp>

#include <embedding/assignment.hpp>
#include <mp3/encoder.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace {

using namespace transcription_plugin;

constexpr int kSpeakers = 8;

// 20,000 words over two hours, 8 speakers of channel 1, each word 300 ms, turns of 25 words.
std::string two_hour_words() {
  nlohmann::json words = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) {
    const double start = i * 360.0;
    words.push_back({{"id", "w" + std::to_string(i)}, {"start_ms", start}, {"end_ms", start + 300}, {"channel", 1},
                     {"speaker_index", (i / 25) % kSpeakers}, {"text", "word"}});
  }
  return words.dump();
}

std::vector<float> random_vector(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(256);
  for (auto& x : v) x = normal(random);
  return v;
}

void BM_MatchTwoHourTranscript(benchmark::State& state) {
  const std::string words = two_hour_words();
  std::mt19937 random(7);
  std::vector<std::vector<float>> voices;
  for (int s = 0; s < kSpeakers; ++s) voices.push_back(random_vector(random));
  std::vector<std::vector<float>> exemplar_vectors;
  std::vector<embedding::ExemplarVector> exemplars;
  for (int e = 0; e < 30; ++e) exemplar_vectors.push_back(voices[e % kSpeakers]);
  for (int e = 0; e < 30; ++e)
    exemplars.push_back({"h" + std::to_string(e % kSpeakers), "system_audio", exemplar_vectors[e]});
  std::vector<std::vector<float>> span_vectors;
  for (int s = 0; s < kSpeakers * 3; ++s) span_vectors.push_back(voices[s % kSpeakers]);

  for (auto _ : state) {
    auto layout = read_transcript_speaker_layout(words, "[]");
    std::vector<embedding::SpeakerProbe> probes;
    for (int s = 0; s < kSpeakers * 3; ++s)
      probes.push_back({embedding::SpeakerKey{1, s % kSpeakers}, "system_audio", span_vectors[s]});
    auto scores = embedding::score_speaker_similarities(probes, exemplars);
    std::vector<VoiceprintHintAssignment> assignments;
    for (const auto& a : embedding::assign_voiceprint_speakers(scores, 0.62f, 0.08f))
      assignments.push_back({a.key, a.human_id, a.similarity, false});
    auto merged = merge_voiceprint_hints("[]", *layout, assignments);
    if (!merged || !*merged) state.SkipWithError("nothing assigned");
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MatchTwoHourTranscript)->Unit(benchmark::kMillisecond);

struct NoModel final : SpanEmbedder {
  std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) override {
    return std::optional<std::vector<float>>{{samples.empty() ? 0.0f : samples[0]}};
  }
};

// A 48 kHz stereo MP3 (128 kbit/s) of `seconds`, 24 spans of up to 10 s to keep.
void BM_AudioStepOfExtraction(benchmark::State& state) {
  const auto seconds = static_cast<int>(state.range(0));
  test_support::TempDir tmp;
  const auto file = tmp.path() / "audio.mp3";
  {
    auto encoder = mp3::Mp3Encoder::create(48000, 2);
    std::vector<std::int16_t> left(48000), right(48000);
    for (int i = 0; i < 48000; ++i) {
      left[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / 48000));
      right[i] = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 660.0 * i / 48000));
    }
    std::vector<std::uint8_t> bytes;
    std::ofstream out(file, std::ios::binary);
    for (int s = 0; s < seconds; ++s) {
      bytes.clear();
      (void)encoder->encode_stereo(left, right, bytes);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bytes.clear();
    (void)encoder->flush(bytes);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<SpeakerSpan> spans;
  for (int s = 0; s < 24; ++s) {
    const std::int64_t start = static_cast<std::int64_t>(seconds) * 1000 * s / 24;
    spans.push_back({SpeakerKey{s % 3, s % kSpeakers}, start, start + 10000, 1.0});
  }
  const OpenSpanEmbedder open = [] {
    return std::expected<std::unique_ptr<SpanEmbedder>, std::string>(std::make_unique<NoModel>());
  };
  for (auto _ : state) {
    auto embedded = embed_session_audio_spans(file, spans, open);
    if (!embedded || embedded->size() != spans.size()) state.SkipWithError("spans lost");
    benchmark::DoNotOptimize(embedded);
  }
  state.counters["share_of_length"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioStepOfExtraction)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
