// Live result messages per second through the StreamResponse reader: an interim "Results"
// message of 12 words as Deepgram-shaped providers send it, a final one with punctuated words and
// speakers, and the small control messages.
#include <benchmark/benchmark.h>

#include <string>

#include "tessarin-interface/stream.hpp"

namespace {

std::string results_message(int words, bool final_result) {
  std::string text = R"({"type":"Results","channel_index":[0,1],"duration":2.48,"start":12.5,"is_final":)";
  text += final_result ? "true" : "false";
  text += R"(,"speech_final":false,"from_finalize":false,"channel":{"alternatives":[{"transcript":")";
  for (int i = 0; i < words; ++i) text += (i ? " " : "") + std::string("word") + std::to_string(i);
  text += R"(","confidence":0.98,"words":[)";
  for (int i = 0; i < words; ++i) {
    if (i) text += ",";
    const double start = 12.5 + i * 0.2;
    text += R"({"word":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(start) + R"(,"end":)" +
            std::to_string(start + 0.18) + R"(,"confidence":0.97)";
    if (final_result) text += R"(,"speaker":0,"speaker_confidence":0.8,"punctuated_word":"Word)" + std::to_string(i) + "\"";
    text += "}";
  }
  text += R"(]}]},"metadata":{"request_id":"7f0c2b9e-4c1a-4b8e-9d7e-2f5a1c3b4d6e","model_info":{"name":"2-general-nova","version":"2024-01-09.29447","arch":"nova-3"},"model_uuid":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}})";
  return text;
}

void read_messages(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto response = json::from_text<tessarin_interface::StreamResponse>(text);
    if (!response) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_InterimResults12Words(benchmark::State& state) { read_messages(state, results_message(12, false)); }
void BM_FinalResults12Words(benchmark::State& state) { read_messages(state, results_message(12, true)); }
void BM_UtteranceEnd(benchmark::State& state) {
  read_messages(state, R"({"type":"UtteranceEnd","channel":[0,1],"last_word_end":14.88})");
}
void BM_WriteFinalResults(benchmark::State& state) {
  auto response = json::from_text<tessarin_interface::StreamResponse>(results_message(12, true)).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(response));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InterimResults12Words);
BENCHMARK(BM_FinalResults12Words);
BENCHMARK(BM_UtteranceEnd);
BENCHMARK(BM_WriteFinalResults);

}  // namespace

BENCHMARK_MAIN();
