// File-transcription answers mapped to batch results per second: a Speechmatics transcript of an
// hour's speech (about 9,000 words with punctuation every eighth word).
#include <benchmark/benchmark.h>

#include "tessarin-client/adapter/speechmatics/batch_records.hpp"

namespace {

namespace sm = tessarin_client::speechmatics;

sm::SpeechmaticsTranscript hour_of_speech() {
  sm::SpeechmaticsTranscript transcript;
  for (int i = 0; i < 9000; ++i) {
    const double at = i * 0.4;
    transcript.results.push_back({{{"word" + std::to_string(i), 0.93, i % 50 < 25 ? "S1" : "S2"}}, std::nullopt, at,
                                  at + 0.3, "word"});
    if (i % 8 == 7) transcript.results.push_back({{{",", 1.0, std::nullopt}}, "previous", at + 0.3, at + 0.3, "punctuation"});
  }
  return transcript;
}

void BM_SpeechmaticsMappingHour(benchmark::State& state) {
  const auto transcript = hour_of_speech();
  for (auto _ : state) {
    auto copy = transcript;
    auto response = sm::speechmatics_to_batch_response(std::move(copy));
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(transcript.results.size()));
  state.SetLabel("tokens per second (the copy of the input included)");
}

BENCHMARK(BM_SpeechmaticsMappingHour)->Unit(benchmark::kMillisecond);

}  // namespace
