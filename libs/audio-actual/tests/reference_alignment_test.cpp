#include "audio-actual/reference_alignment.hpp"

#include <deque>
#include <memory>
#include <stdexcept>

#include <audio-test/signals.hpp>
#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace audio_actual {
namespace {

using audio_sync::DelayEstimate;
using testing::LogCapture;
using audio_test::noise;

TEST(ReferenceAlignment, FollowsTheStableLag) {
  using Kind = ReferenceAlignment::Kind;
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(160), (ReferenceAlignment{Kind::DelaySpeaker, 160}));
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(-320), (ReferenceAlignment{Kind::DelayMic, 320}));
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(0), ReferenceAlignment{});
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(std::nullopt), ReferenceAlignment{});
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(160).to_string(), "DelaySpeaker(160)");
  EXPECT_EQ(ReferenceAlignment::from_stable_lag(-320).to_string(), "DelayMic(320)");
  EXPECT_EQ(ReferenceAlignment{}.to_string(), "None");
}

TEST(DelayLine, DelaysWithHistoryAcrossCallsAndChanges) {
  DelayLine line(4);
  const std::vector<float> a{1, 2, 3, 4, 5};
  EXPECT_EQ(line.process(a, 0), a);  // the first pair at delay 0 passes unchanged
  // Longer by two: the last two samples come again. Shorter: samples are skipped.
  EXPECT_EQ(line.process(std::vector<float>{6, 7}, 2), (std::vector<float>{4, 5}));
  EXPECT_EQ(line.process(std::vector<float>{8, 9}, 0), (std::vector<float>{8, 9}));
  // A delay above the limit is applied as the limit.
  EXPECT_EQ(line.process(std::vector<float>{10, 11}, 100), (std::vector<float>{6, 7}));

  DelayLine fresh(9600);
  EXPECT_EQ(fresh.process(std::vector<float>{1, 2, 3, 4}, 3), (std::vector<float>{0, 0, 0, 1}));
}

TEST(ProbeLogging, OnlyTheExactValueOneTurnsItOn) {
  EXPECT_TRUE(probe_logging_enabled("1"));
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", " 1", "1 ", "11"}) {
    EXPECT_FALSE(probe_logging_enabled(value)) << (value ? value : "(unset)");
  }
}

std::vector<std::string> names(const base::log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.name);
  return out;
}

double number(const base::log::Event& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name != name) continue;
    return std::visit(
        [](const auto& v) -> double {
          if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) return static_cast<double>(v);
          else return -1;
        },
        f.value);
  }
  return -1;
}

// An alignment state at 16 kHz whose probe gets its per-window lags from a script (nullopt: no
// estimate; a throwing entry: the probe fails). Each call feeds exactly one analysis: the whole window
// first, then one interval.
struct Scripted {
  struct Step {
    std::optional<DelayEstimate> estimate;
    bool throws = false;
  };
  explicit Scripted(bool log_probe)
      : script(std::make_shared<std::deque<Step>>()),
        state(16000, log_probe, [s = script](std::span<const float>, std::span<const float>) -> std::optional<DelayEstimate> {
          auto step = s->front();
          s->pop_front();
          if (step.throws) throw std::runtime_error("scripted");
          return step.estimate;
        }) {}

  AlignedPair pair(Step step) {
    script->push_back(step);
    const std::size_t n = first ? 16384 : 16000;
    first = false;
    return state.align_pair(std::span(speaker).first(n), std::span(mic).first(n));
  }
  // A whole window of silence: a low-energy analysis, which does not ask the estimator.
  AlignedPair silence() {
    first = false;
    const std::vector<float> zeros(16384, 0.0f);
    return state.align_pair(zeros, zeros);
  }
  AlignedPair lag(std::int64_t l) { return pair({DelayEstimate{l, 50.0f, 3.0f}}); }

  std::shared_ptr<std::deque<Step>> script;
  AlignmentState state;
  std::vector<float> speaker = noise(16384, 1), mic = noise(16384, 2);
  bool first = true;
};

TEST(AlignmentState, DelaysTheLaterSideOnceTheProbeLocksAndUndoesItWhenTheLockIsLost) {
  LogCapture logs;
  Scripted s(false);
  auto first = s.lag(160);
  EXPECT_FALSE(first.changed);
  EXPECT_EQ(first.speaker, s.speaker);  // the first pair passes unchanged
  EXPECT_EQ(first.mic, s.mic);
  EXPECT_FALSE(s.lag(160).changed);
  auto locked = s.lag(160);
  EXPECT_TRUE(locked.changed);
  EXPECT_EQ(s.state.alignment().to_string(), "DelaySpeaker(160)");
  // From this pair on the canceller's system audio is the one of 160 samples earlier.
  for (std::size_t i = 0; i < 16000; ++i) {
    const float expected = i < 160 ? s.speaker[15840 + i] : s.speaker[i - 160];
    ASSERT_EQ(locked.speaker[i], expected) << i;
  }
  EXPECT_EQ(locked.mic, std::vector<float>(s.mic.begin(), s.mic.begin() + 16000));

  auto changes = logs.named("aec_reference_alignment_changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(names(changes[0]), (std::vector<std::string>{"previous_alignment", "alignment", "mic_delay_samples",
                                                        "speaker_delay_samples", "mic_delay_ms", "speaker_delay_ms",
                                                        "stable_lag_samples", "state"}));
  EXPECT_EQ(testing::field(changes[0], "previous_alignment"), "None");
  EXPECT_EQ(testing::field(changes[0], "alignment"), "DelaySpeaker(160)");
  EXPECT_EQ(number(changes[0], "mic_delay_samples"), 0);
  EXPECT_EQ(number(changes[0], "speaker_delay_samples"), 160);
  EXPECT_EQ(number(changes[0], "speaker_delay_ms"), 10.0);
  EXPECT_EQ(number(changes[0], "mic_delay_ms"), 0.0);
  EXPECT_EQ(testing::field(changes[0], "state"), "Locked");

  // Outliers hold the alignment through the holdover; the third miss loses it.
  EXPECT_FALSE(s.lag(100).changed);
  EXPECT_FALSE(s.lag(100).changed);
  EXPECT_EQ(s.state.alignment().to_string(), "DelaySpeaker(160)");
  EXPECT_TRUE(s.lag(100).changed);
  changes = logs.named("aec_reference_alignment_changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(testing::field(changes[1], "previous_alignment"), "DelaySpeaker(160)");
  EXPECT_EQ(testing::field(changes[1], "alignment"), "None");
  EXPECT_EQ(testing::field(changes[1], "state"), "Lost");
  EXPECT_EQ(number(changes[1], "stable_lag_samples"), 160);
  EXPECT_TRUE(logs.named("audio_sync_probe").empty());  // not asked for
}

TEST(AlignmentState, FollowsTheStableLagInBothDirections) {
  struct Case {
    std::vector<std::int64_t> lags;
    std::vector<std::string> changes;  // the alignments changed to, in order
  };
  for (const auto& c : {Case{{100, 110, 95, 104}, {"DelaySpeaker(100)", "DelaySpeaker(102)"}},
                        Case{{-320, -320, -320}, {"DelayMic(320)"}}}) {
    LogCapture logs;
    Scripted s(false);
    AlignedPair last;
    for (auto l : c.lags) last = s.lag(l);
    EXPECT_TRUE(last.changed);
    std::vector<std::string> got;
    for (const auto& e : logs.named("aec_reference_alignment_changed")) got.push_back(testing::field(e, "alignment"));
    EXPECT_EQ(got, c.changes);
    if (c.lags.front() < 0) {
      const auto e = logs.named("aec_reference_alignment_changed").back();
      EXPECT_EQ(number(e, "mic_delay_samples"), 320);
      EXPECT_EQ(number(e, "mic_delay_ms"), 20.0);
      EXPECT_EQ(number(e, "speaker_delay_samples"), 0);
      EXPECT_EQ(last.mic[320], s.mic[0]);  // the microphone is the one delayed
      EXPECT_EQ(last.speaker[0], s.speaker[0]);
    }
  }
}

TEST(AlignmentState, LogsProbeOutcomesOnlyWhenAskedAndOnlyOnChange) {
  LogCapture logs;
  Scripted s(true);
  s.pair({std::nullopt});                                // no estimate: nothing
  s.pair({DelayEstimate{30, 2.0f, 1.0f}});               // weak while searching: logged (first)
  s.pair({DelayEstimate{30, 2.0f, 1.0f}});               // the same state again: not logged
  s.silence();                                           // quiet, still searching: not logged
  s.lag(40);                                             // acquiring: logged
  s.lag(40);                                             // still acquiring: not logged
  s.lag(40);                                             // locked at 40: logged
  s.lag(41);                                             // locked, stable lag still 40: not logged
  s.silence();                                           // holdover: logged
  const auto events = logs.named("audio_sync_probe");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(names(events[0]), (std::vector<std::string>{"capture_time_sec", "state", "candidate_lag_samples",
                                                       "accepted_window_count", "confidence", "reason", "peak_ratio",
                                                       "distinctiveness"}));
  EXPECT_EQ(testing::field(events[0], "reason"), "WeakCorrelation");
  EXPECT_EQ(testing::field(events[0], "state"), "Searching");
  EXPECT_EQ(names(events[1]), (std::vector<std::string>{"capture_time_sec", "state", "candidate_lag_samples",
                                                       "accepted_window_count", "confidence", "peak_ratio",
                                                       "distinctiveness"}));  // no drift yet
  EXPECT_EQ(names(events[2]), (std::vector<std::string>{"capture_time_sec", "state", "stable_lag_samples",
                                                       "candidate_lag_samples", "accepted_window_count", "confidence",
                                                       "peak_ratio", "distinctiveness", "drift_ppm"}));
  EXPECT_EQ(testing::field(events[2], "state"), "Locked");
  EXPECT_EQ(names(events[3]), (std::vector<std::string>{"capture_time_sec", "state", "stable_lag_samples",
                                                       "accepted_window_count", "reference_rms", "observed_rms"}));
  EXPECT_EQ(testing::field(events[3], "state"), "Holdover");
}

TEST(AlignmentState, AFailingProbePushKeepsTheAlignmentAndThePair) {
  LogCapture logs;
  Scripted s(false);
  for (int i = 0; i < 3; ++i) s.lag(-50);
  ASSERT_EQ(s.state.alignment().to_string(), "DelayMic(50)");
  auto failed = s.pair({std::nullopt, true});
  EXPECT_FALSE(failed.changed);
  EXPECT_EQ(s.state.alignment().to_string(), "DelayMic(50)");
  EXPECT_EQ(failed.mic.size(), 16000u);
  EXPECT_EQ(failed.mic[50], s.mic[0]);  // still delayed
  EXPECT_EQ(logs.named("audio_sync_probe_panicked").size(), 1u);
  EXPECT_EQ(logs.named("audio_sync_probe_panicked")[0].level, base::log::Level::error);
  EXPECT_FALSE(s.lag(-50).changed);  // the next pair is pushed again
  EXPECT_EQ(logs.named("audio_sync_probe_panicked").size(), 1u);
}

}  // namespace
}  // namespace audio_actual
