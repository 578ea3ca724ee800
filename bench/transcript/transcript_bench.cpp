// A generated two-hour, two-channel meeting (the replay test's) through the live transcript path:
// normalizer, ingest and the live segment window, as the listener runs them per provider result.
//
//   Meeting/<profile>: the whole meeting per iteration. Counters: responses, word updates (words
//   finalized or replaced) and segment updates (upserted or removed segments) per second of CPU,
//   and the CPU seconds of one meeting (goal: under 1 s).
//   Meeting/other_without_segments: the same with only the normalizer and ingest, to split the cost.
//   Meeting/other_cross_talk: a meeting whose two channels talk over each other all the time, so
//   that the window holds about two words per segment (the worst case for the rebuild).
#include <benchmark/benchmark.h>

#include <ctime>

#include "meeting_generator.hpp"
#include "transcript/live_transcript.hpp"

namespace {

using namespace transcript;

const std::vector<tessarin_interface::StreamResponse>& meeting(bool cross_talk) {
  static const auto turns = testing::generate_meeting({7200, 1, false});
  static const auto talking_over = testing::generate_meeting({7200, 1, true});
  return cross_talk ? talking_over : turns;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

LiveTranscriptState new_state(LiveProviderProfile profile) {
  LiveTranscriptState state{{}, {profile, {}}, "bench", LiveWordTracker()};
  configure_for_profile(state.tracker, profile);
  state.segments.assignments = {{"me", ChannelScope{ChannelProfile::DirectMic}}};
  state.segments.collect_options = SegmentOptions{{}, 0, 0, std::vector{ChannelProfile::DirectMic}};
  return state;
}

void Meeting(benchmark::State& bench, LiveProviderProfile profile, bool segments, bool cross_talk) {
  const auto& responses = meeting(cross_talk);
  double words = 0, segment_updates = 0, cpu = 0;
  for (auto _ : bench) {
    auto state = new_state(profile);
    const double started = cpu_seconds();
    for (const auto& original : responses) {
      auto response = original;
      normalize_live_words(state.normalizer, response);
      auto delta = ingest_live_response(state.tracker, response);
      if (!delta) continue;
      words += static_cast<double>(delta->new_words.size() + delta->replaced_ids.size());
      if (!segments) continue;
      if (auto changed = upsert_live_segments(state, *delta)) {
        segment_updates += static_cast<double>(changed->upserts.size() + changed->removed_ids.size());
      }
    }
    cpu += cpu_seconds() - started;
  }
  const double iterations = static_cast<double>(bench.iterations());
  bench.counters["responses"] = static_cast<double>(responses.size());
  bench.counters["cpu_s_per_meeting"] = cpu / iterations;
  bench.counters["responses_per_s"] = static_cast<double>(responses.size()) * iterations / cpu;
  bench.counters["word_updates_per_s"] = words / cpu;
  bench.counters["segment_updates_per_s"] = segment_updates / cpu;
}

BENCHMARK_CAPTURE(Meeting, other, LiveProviderProfile::Other, true, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Meeting, sorvel, LiveProviderProfile::Sorvel, true, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Meeting, other_without_segments, LiveProviderProfile::Other, false, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Meeting, other_cross_talk, LiveProviderProfile::Other, true, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
