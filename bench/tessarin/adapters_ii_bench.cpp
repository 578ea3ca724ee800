// The live adapters' parse operations (frame to results, logging off) per family, and OpenAI's
// audio path (16 kHz PCM resampled to 24 kHz, base64 inside JSON) in audio seconds per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "base/log.hpp"
#include "tessarin-client/adapter/assemblyai/live.hpp"
#include "tessarin-client/adapter/dashscope/live.hpp"
#include "tessarin-client/adapter/fireworks/live.hpp"
#include "tessarin-client/adapter/openai/live.hpp"

namespace {

namespace tc = tessarin_client;

template <class Parse>
void parse_frames(benchmark::State& state, const std::string& frame, Parse parse) {
  base::log::set_subscriber(nullptr);
  for (auto _ : state) {
    auto responses = parse(frame);
    if (responses.empty()) state.SkipWithError("no response");
    benchmark::DoNotOptimize(responses);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

std::string sentence_of(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " word" : "word") + std::to_string(i);
  return text;
}

void BM_OpenAiParseDelta(benchmark::State& state) {
  tc::openai::OpenAILiveAdapter adapter;
  // One item whose deltas restate ever longer text: reset before the item would reach its bound.
  const std::string frame = R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e","item_id":"i","delta":" w"})";
  std::size_t n = 0;
  parse_frames(state, frame, [&](const std::string& f) {
    if (++n % 1000 == 0) adapter = tc::openai::OpenAILiveAdapter();
    return tc::openai::openai_parse_response(adapter, f);
  });
}
void BM_OpenAiParseCompleted(benchmark::State& state) {
  tc::openai::OpenAILiveAdapter adapter;
  const std::string frame = R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":0,"transcript":")" +
                            sentence_of(20) + R"("})";
  parse_frames(state, frame, [&](const std::string& f) { return tc::openai::openai_parse_response(adapter, f); });
}
void BM_AssemblyAIParseTurn(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 20; ++i) {
    w += std::string(i ? "," : "") + R"({"text":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(1000 + i * 200) +
         R"(,"end":)" + std::to_string(1180 + i * 200) + R"(,"confidence":0.9,"word_is_final":true})";
  }
  parse_frames(state, R"({"type":"Turn","end_of_turn":true,"transcript":")" + sentence_of(20) + R"(","words":[)" + w + "]}",
               tc::assemblyai::assemblyai_parse_response);
}
void BM_DashScopeRealtimeParseCompleted(benchmark::State& state) {
  parse_frames(state,
               R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i","transcript":")" + sentence_of(20) + R"("})",
               tc::dashscope::dashscope_parse_response);
}
void BM_DashScopeTaskParseSentence(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 20; ++i) {
    w += std::string(i ? "," : "") + R"({"text":"word)" + std::to_string(i) + R"(","begin_time":)" + std::to_string(1000 + i * 200) +
         R"(,"end_time":)" + std::to_string(1180 + i * 200) + R"(,"punctuation":""})";
  }
  parse_frames(state,
               R"({"header":{"event":"result-generated","task_id":"t"},"payload":{"output":{"sentence":{"text":")" + sentence_of(20) +
                   R"(","begin_time":1000,"end_time":5000,"sentence_end":true,"words":[)" + w + "]}}}}",
               tc::dashscope::dashscope_task_parse_response);
}
void BM_FireworksParseSegment(benchmark::State& state) {
  std::string w;
  for (int i = 0; i < 20; ++i) {
    w += std::string(i ? "," : "") + R"({"word":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(1 + i * 0.2) +
         R"(,"end":)" + std::to_string(1.18 + i * 0.2) + R"(,"probability":0.9})";
  }
  parse_frames(state, R"({"text":")" + sentence_of(20) + R"(","words":[)" + w + R"(],"segments":[{"id":"0","text":")" +
                          sentence_of(20) + R"("}]})",
               tc::fireworks::fireworks_parse_response);
}

// 100 ms chunks of 16 kHz mono PCM (a tone), as the listener hands them over.
void BM_OpenAiAudioFrame(benchmark::State& state) {
  tc::openai::OpenAILiveAdapter adapter;
  tessarin_interface::ListenParams params;
  params.sample_rate = 16000;
  (void)tc::openai::openai_initial_message(adapter, params);
  std::string chunk(3200, '\0');
  for (std::size_t i = 0; i < 1600; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.05));
    chunk[2 * i] = static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
    chunk[2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  for (auto _ : state) {
    auto frame = tc::openai::openai_audio_message(adapter, chunk);
    benchmark::DoNotOptimize(frame);
  }
  // Audio seconds handled per second of work: the "items" counter is audio seconds.
  state.SetItemsProcessed(state.iterations() / 10);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
  state.SetLabel("items = audio seconds");
}

}  // namespace

BENCHMARK(BM_OpenAiParseDelta);
BENCHMARK(BM_OpenAiParseCompleted);
BENCHMARK(BM_AssemblyAIParseTurn);
BENCHMARK(BM_DashScopeRealtimeParseCompleted);
BENCHMARK(BM_DashScopeTaskParseSentence);
BENCHMARK(BM_FireworksParseSegment);
BENCHMARK(BM_OpenAiAudioFrame);
