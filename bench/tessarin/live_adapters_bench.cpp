// Live frames mapped to results per second by the ElevenLabs, Gladia and Wispr Flow parsers (the
// frame read included), and Wispr Flow's packing of audio into append messages, reported as bytes
// per second: 32,000 bytes are one second of its 16 kHz mono audio.
#include <benchmark/benchmark.h>

#include <string>

#include "tessarin-client/adapter/elevenlabs/live.hpp"
#include "tessarin-client/adapter/gladia.hpp"
#include "tessarin-client/adapter/wisprflow.hpp"

namespace {

namespace tc = tessarin_client;

std::string timed_words(const char* word_key, const char* extra, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += (i ? "," : "") + std::string("{\"") + word_key + "\":\"word" + std::to_string(i) + "\",\"start\":" +
           std::to_string(12.5 + i * 0.2) + ",\"end\":" + std::to_string(12.68 + i * 0.2) + extra + "}";
  }
  return out;
}

template <class Parse>
void parse_frames(benchmark::State& state, const std::string& frame, Parse parse) {
  for (auto _ : state) {
    auto results = parse(frame);
    if (results.size() != 1) state.SkipWithError("expected one result");
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(frame.size()) + " bytes");
}

void BM_ElevenLabsParseCommitted(benchmark::State& state) {
  parse_frames(state,
               R"({"message_type":"committed_transcript_with_timestamps","text":"words","words":[)" +
                   timed_words("text", R"(,"type":"word","speaker_id":"speaker_0")", 12) + "]}",
               tc::elevenlabs::elevenlabs_parse_response);
}

void BM_GladiaParseTranscript(benchmark::State& state) {
  tc::gladia::gladia_register_session_channels("bench-session", 2);
  parse_frames(state,
               R"({"type":"transcript","session_id":"bench-session","data":{"id":"00-0001","is_final":true,)"
               R"("utterance":{"text":"words","start":12.5,"end":14.9,"language":"en","channel":1,"words":[)" +
                   timed_words("word", R"(,"confidence":0.97)", 12) + "]}}}",
               tc::gladia::gladia_parse_response);
}

void BM_WisprflowParseText(benchmark::State& state) {
  tc::wisprflow::State stream;
  (void)tc::wisprflow::wisprflow_audio_message(stream, std::string(32000, '\1'));
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i ? " word" : "word") + std::to_string(i);
  parse_frames(state, R"({"status":"text","final":true,"body":{"text":")" + text + R"(","detected_language":"en"}})",
               [&](std::string_view frame) { return tc::wisprflow::wisprflow_parse_response(stream, frame); });
}

// 100 ms chunks (3,200 bytes), each one packet and one append message.
void BM_WisprflowPacking(benchmark::State& state) {
  tc::wisprflow::State stream;
  std::string chunk(3200, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 37) & 0xff);
  for (auto _ : state) {
    auto message = tc::wisprflow::wisprflow_audio_message(stream, chunk);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ElevenLabsParseCommitted);
BENCHMARK(BM_GladiaParseTranscript);
BENCHMARK(BM_WisprflowParseText);
BENCHMARK(BM_WisprflowPacking);

}  // namespace
