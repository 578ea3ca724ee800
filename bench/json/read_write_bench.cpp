// Reading and writing a transcript-like document of about 1 MiB, next to nlohmann::json's own
// parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "transcript_records.hpp"

namespace {

using fixture::RenderRequest;

RenderRequest make_request(std::size_t target_bytes) {
  RenderRequest request;
  request.speaker_context = fixture::SpeakerContext{{{"h1", "Ada Lovelace"}}};
  request.participant_human_ids = {"h1", "h2", "h3"};
  request.self_human_id = "h1";
  request.humans = {{"h1", "Ada Lovelace"}, {"h2", "Grace Hopper"}, {"h3", "Édouard Lucas"}};
  static const char* const kWords[] = {"so",     "the",   "quarterly", "numbers", "look",
                                       "better", "than",  "expected",  "but",     "we",
                                       "still",  "need",  "to",        "talk",    "about",
                                       "hiring", "plans", "for",       "the",     "team"};
  std::size_t bytes = 0;
  std::int64_t time = 0;
  while (bytes < target_bytes) {
    fixture::TranscriptInput transcript;
    transcript.started_at = 1'700'000'000'000 + time;
    for (int i = 0; i < 500; ++i, time += 230) {
      const std::string id = "w" + std::to_string(time);
      transcript.words.push_back({id, kWords[i % 20], time, time + 180, i % 2,
                                  i % 7 == 0 ? std::nullopt : std::optional<std::int32_t>(i % 3)});
      bytes += 90 + id.size();
    }
    transcript.assignments.push_back(
        {"h2", fixture::IdentityScope{fixture::ChannelSpeakerScope{fixture::ChannelProfile::RemoteParty, 1}}});
    transcript.assignments.push_back(
        {"h1", fixture::IdentityScope{fixture::WordsScope{{transcript.words[0].id, transcript.words[1].id}}}});
    request.transcripts.push_back(std::move(transcript));
  }
  return request;
}

const RenderRequest& request() {
  static const RenderRequest value = make_request(1 << 20);
  return value;
}

const std::string& document() {
  static const std::string text = json::to_text(request());
  return text;
}

void BM_ReadRecordFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto result = json::from_text<RenderRequest>(document());
    if (!result) state.SkipWithError(result.error().to_string().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadRecordFromText)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ReadRecordFromValue(benchmark::State& state) {
  const nlohmann::json parsed = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto result = json::from_value<RenderRequest>(parsed);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadRecordFromValue)->Unit(benchmark::kMillisecond);

void BM_WriteRecordCompact(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = json::to_text(request());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_WriteRecordCompact)->Unit(benchmark::kMillisecond);

void BM_WriteRecordPretty(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = json::to_text(request(), {.pretty = true});
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_WriteRecordPretty)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json parsed = nlohmann::json::parse(document());
  for (auto _ : state) {
    std::string text = parsed.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
