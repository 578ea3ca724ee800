// Live frames per second through the whole parse of the Gemini, Mistral, Nari, Meta and Smallest AI adapters (the
// frame read, the state update and the results built), and Meta's file conversion in audio seconds
// per second of work (a 48 kHz stereo recording to the 16 kHz mono WAV it uploads).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "audio-utils/wav.hpp"
#include "tessarin-client/adapter/google_generative_ai/live.hpp"
#include "tessarin-client/adapter/meta/batch.hpp"
#include "tessarin-client/adapter/meta/live.hpp"
#include "tessarin-client/adapter/mistral/live.hpp"
#include "tessarin-client/adapter/nari/live.hpp"
#include "tessarin-client/adapter/smallestai/live.hpp"

namespace {

namespace tc = tessarin_client;

std::string sentence(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += (i ? " word" : "word") + std::to_string(i);
  return text;
}

template <class Parse>
void parse_frames(benchmark::State& state, const std::string& frame, Parse parse) {
  for (auto _ : state) {
    auto results = parse(frame);
    if (results.empty()) state.SkipWithError("no result");
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(frame.size()) + " bytes");
}

void BM_GeminiFinalTranscription(benchmark::State& state) {
  parse_frames(state,
               R"({"serverContent":{"inputTranscription":{"text":")" + sentence(12) +
                   R"(","speakerLabel":"speaker_1","startOffset":"12.5s","endOffset":{"seconds":14,"nanos":900000000}}}})",
               tc::google_generative_ai::google_generative_ai_parse_response);
}
void BM_MistralTextDelta(benchmark::State& state) {
  tc::mistral::MistralLiveAdapter adapter;
  parse_frames(state, R"({"type":"transcription.text.delta","text":" )" + sentence(12) + R"("})",
               [&](const std::string& t) { return adapter.parse_response(t); });
}
void BM_NariPartial(benchmark::State& state) {
  tc::nari::NariLiveAdapter adapter;
  parse_frames(state,
               R"({"type":"transcript.partial","item_id":"item_1","transcript":")" + sentence(12) + R"(","language":"en"})",
               [&](const std::string& t) { return adapter.parse_response(t); });
}
void BM_MetaTranscript(benchmark::State& state) {
  tc::meta::MetaLiveAdapter adapter;
  (void)adapter.parse_response(R"({"type":"speechStart","turnId":7,"audioProcessedMs":12500})");
  (void)adapter.parse_response(R"({"type":"speaker","label":"A"})");
  parse_frames(state, R"({"type":"transcript","transcript":")" + sentence(12) + R"(","audioProcessedMs":14900})",
               [&](const std::string& t) { return adapter.parse_response(t); });
}
// A final transcript of twelve timed, diarized words.
void BM_SmallestAiFinalTranscript(benchmark::State& state) {
  std::string words;
  for (int i = 0; i < 12; ++i) {
    words += std::string(i ? "," : "") + R"({"word":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(i) +
             R"(.25,"end":)" + std::to_string(i) + R"(.75,"confidence":0.93,"speaker":"speaker_1","language":"en"})";
  }
  parse_frames(state,
               R"({"type":"transcription","status":"success","transcript":")" + sentence(12) +
                   R"(","is_final":true,"is_last":false,"language":"en","words":[)" + words + "]}",
               tc::smallestai::smallestai_parse_response);
}

void BM_MetaFileConversion(benchmark::State& state) {
  constexpr double kSeconds = 60;
  const auto path = std::filesystem::temp_directory_path() / "brevanto_meta_bench.wav";
  {
    audio_utils::WavSpec spec{.channels = 2, .sample_rate = 48000, .bits_per_sample = 16,
                              .format = audio_utils::SampleFormat::Int};
    auto writer = audio_utils::WavWriter::create(path, spec);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kSeconds * 48000); ++i) {
      const auto v = static_cast<std::int32_t>(12000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000));
      (void)writer->write_int(v);
      (void)writer->write_int(-v);
    }
    (void)writer->finalize();
  }
  for (auto _ : state) {
    auto wav = tc::meta::meta_batch_wav_audio(path);
    if (!wav) state.SkipWithError(wav.error().to_string().c_str());
    benchmark::DoNotOptimize(wav);
  }
  state.counters["audio_x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_GeminiFinalTranscription);
BENCHMARK(BM_MistralTextDelta);
BENCHMARK(BM_NariPartial);
BENCHMARK(BM_MetaTranscript);
BENCHMARK(BM_SmallestAiFinalTranscript);
BENCHMARK(BM_MetaFileConversion)->Unit(benchmark::kMillisecond);
