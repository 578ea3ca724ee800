#include "audio-sync/sync_probe.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include <audio-test/signals.hpp>
#include <gtest/gtest.h>

namespace audio_sync {
namespace {

using audio_test::noise;

// Estimates handed out in order; nullopt when the script says so or is used up. Counts the calls.
struct Script {
  std::deque<std::optional<DelayEstimate>> estimates;
  int calls = 0;
};

AudioSyncProbe::Estimate scripted(std::shared_ptr<Script> script) {
  return [script](std::span<const float>, std::span<const float>) -> std::optional<DelayEstimate> {
    ++script->calls;
    if (script->estimates.empty()) return std::nullopt;
    auto next = script->estimates.front();
    script->estimates.pop_front();
    return next;
  };
}

DelayEstimate clear(std::int64_t lag) { return {lag, 50.0f, 3.0f}; }

// A probe at 16 kHz whose estimates come from a script. `analyse` feeds exactly enough noise for the next
// analysis (the whole window the first time, then one interval: 1.024 s, 2.024 s, ...), `analyse_silence`
// a whole window of zeros.
struct ScriptedProbe {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  AudioSyncProbe probe{SyncProbeConfig::for_rate(16000), scripted(script)};
  const std::vector<float> loud = noise(16384, 5);
  bool first = true;

  ProbeOutcome analyse(std::optional<DelayEstimate> estimate) {
    script->estimates.push_back(estimate);
    const std::size_t n = first ? 16384 : 16000;
    first = false;
    return probe.push(std::span(loud).first(n), std::span(loud).first(n));
  }
  ProbeOutcome analyse_silence() {
    first = false;
    const std::vector<float> zeros(16384, 0.0f);
    return probe.push(zeros, zeros);
  }
};

template <class T>
const T& as(const ProbeOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<T>(outcome)) << "outcome index " << outcome.index();
  static const T empty{};
  return std::holds_alternative<T>(outcome) ? std::get<T>(outcome) : empty;
}

TEST(SyncProbeConfig, ScalesWindowAndLagWithTheRateAndTheProbeClampsThem) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t window, max_lag;
  };
  for (const auto& c : {Case{16000, 16384, 9600}, Case{48000, 65536, 28800}, Case{8000, 8192, 4800}, Case{1000, 4096, 960}}) {
    const auto config = SyncProbeConfig::for_rate(c.rate);
    EXPECT_EQ(config.window_samples, c.window) << c.rate;
    EXPECT_EQ(config.max_lag_samples, c.max_lag) << c.rate;
    EXPECT_EQ(config.analysis_interval_samples, 16000u);
    EXPECT_EQ(AudioSyncProbe(config).max_lag(), c.max_lag);
  }
  SyncProbeConfig tiny;
  tiny.window_samples = 100;
  tiny.max_lag_samples = 1000;
  AudioSyncProbe clamped(tiny);
  EXPECT_EQ(clamped.window(), 256u);
  EXPECT_EQ(clamped.max_lag(), 255u);
}

TEST(AudioSyncProbe, AnalysesOncePerIntervalAfterTheWindowFillsAndDropsTheOvershoot) {
  struct Case {
    std::size_t block;
    int first_analysis_block;
    int period;
    double first_time;
  };
  for (const auto& c : {Case{320, 52, 50, 1.04}, Case{480, 35, 34, 1.05}}) {
    auto script = std::make_shared<Script>();
    AudioSyncProbe probe(SyncProbeConfig::for_rate(16000), scripted(script));
    const auto block = noise(c.block, 1);
    std::vector<int> analysed_at;
    for (int i = 1; i <= c.first_analysis_block + 2 * c.period; ++i) {
      script->estimates.push_back(clear(7));
      const int before = script->calls;
      auto outcome = probe.push(block, block);
      if (script->calls == before) {
        EXPECT_TRUE(std::holds_alternative<ProbeNoEstimate>(outcome));
        script->estimates.pop_back();
        continue;
      }
      analysed_at.push_back(i);
      if (analysed_at.size() == 1) {
        EXPECT_DOUBLE_EQ(as<ProbeMeasured>(outcome).capture_time_sec, c.first_time);
      }
    }
    EXPECT_EQ(analysed_at, (std::vector<int>{c.first_analysis_block, c.first_analysis_block + c.period,
                                             c.first_analysis_block + 2 * c.period}))
        << c.block;
  }
  // Only the common prefix of unequal blocks is fed; empty blocks feed nothing.
  auto script = std::make_shared<Script>();
  AudioSyncProbe probe(SyncProbeConfig::for_rate(16000), scripted(script));
  const auto a = noise(16384, 2);
  EXPECT_TRUE(std::holds_alternative<ProbeNoEstimate>(probe.push(a, std::span(a).first(0))));
  EXPECT_TRUE(std::holds_alternative<ProbeNoEstimate>(probe.push(a, std::span(a).first(16383))));
  script->estimates.push_back(clear(7));
  EXPECT_DOUBLE_EQ(as<ProbeMeasured>(probe.push(std::span(a).first(1), a)).capture_time_sec, 1.024);
}

TEST(AudioSyncProbe, LocksOnThreeCloseLagsAndTracksTheirMedian) {
  ScriptedProbe p;
  auto first = as<ProbeMeasured>(p.analyse(clear(100)));
  EXPECT_EQ(first.snapshot.state, ProbeState::Acquiring);
  EXPECT_EQ(first.snapshot.accepted_window_count, 1u);
  EXPECT_EQ(first.snapshot.candidate_lag_samples, 100);
  EXPECT_FALSE(first.snapshot.stable_lag_samples);
  EXPECT_EQ(as<ProbeMeasured>(p.analyse(clear(110))).snapshot.accepted_window_count, 2u);
  auto locked = as<ProbeMeasured>(p.analyse(clear(95))).snapshot;
  EXPECT_EQ(locked.state, ProbeState::Locked);
  EXPECT_EQ(locked.stable_lag_samples, 100);
  EXPECT_EQ(locked.accepted_window_count, 3u);
  auto fourth = as<ProbeMeasured>(p.analyse(clear(104))).snapshot;
  EXPECT_EQ(fourth.state, ProbeState::Locked);
  EXPECT_EQ(fourth.stable_lag_samples, 102);  // (100 + 104) / 2
  EXPECT_EQ(fourth.accepted_window_count, 4u);
}

TEST(AudioSyncProbe, RejectsOutliersAndWeakWindowsWithTheThresholdsOfItsState) {
  ScriptedProbe p;
  for (int i = 0; i < 3; ++i) p.analyse(clear(100));
  ASSERT_EQ(p.probe.stable_lag(), 100);

  // 49 away from the stable lag is an outlier; 48 is accepted (and ends the holdover).
  auto outlier = as<ProbeRejected>(p.analyse(clear(149)));
  EXPECT_EQ(outlier.reason.kind, RejectReason::Kind::LagOutlier);
  EXPECT_EQ(outlier.reason.to_string(), "LagOutlier { nearest_accepted_lag_samples: 100 }");
  EXPECT_EQ(outlier.snapshot.state, ProbeState::Holdover);
  EXPECT_EQ(outlier.snapshot.candidate_lag_samples, 149);
  EXPECT_EQ(outlier.snapshot.lag_outlier_windows, 1u);
  EXPECT_EQ(as<ProbeMeasured>(p.analyse(clear(148))).snapshot.state, ProbeState::Locked);

  // While tracking the thresholds are 8 and 1.05: exactly 8 passes. Confidence is the smaller quotient.
  auto at_threshold = as<ProbeMeasured>(p.analyse(DelayEstimate{100, 8.0f, 2.1f}));
  EXPECT_FLOAT_EQ(*at_threshold.snapshot.confidence, 1.0f);
  auto weak = as<ProbeRejected>(p.analyse(DelayEstimate{100, 7.9f, 2.1f}));
  EXPECT_EQ(weak.reason.to_string(), "WeakCorrelation");
  EXPECT_EQ(weak.snapshot.weak_correlation_windows, 1u);
  EXPECT_FLOAT_EQ(*weak.snapshot.confidence, 7.9f / 8.0f);

  // While acquiring they are 10 and 1.15: exactly 10 passes, a NaN figure does not.
  ScriptedProbe q;
  auto passes = as<ProbeMeasured>(q.analyse(DelayEstimate{20, 10.0f, 1.15f}));
  EXPECT_FLOAT_EQ(*passes.snapshot.confidence, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto rejected = as<ProbeRejected>(q.analyse(DelayEstimate{20, 20.0f, nan}));
  EXPECT_EQ(rejected.reason.kind, RejectReason::Kind::WeakCorrelation);
  EXPECT_FLOAT_EQ(*rejected.snapshot.confidence, 2.0f);  // the NaN quotient yields the other
  EXPECT_EQ(rejected.snapshot.state, ProbeState::Acquiring);
  EXPECT_EQ(rejected.snapshot.accepted_window_count, 1u);
}

TEST(AudioSyncProbe, AFarLagRestartsAcquisitionAndMissesWithoutHitsReturnToSearching) {
  ScriptedProbe p;
  p.analyse(clear(100));
  p.analyse(clear(110));
  auto restarted = as<ProbeMeasured>(p.analyse(clear(130))).snapshot;  // 25 from the median 105
  EXPECT_EQ(restarted.state, ProbeState::Acquiring);
  EXPECT_EQ(restarted.accepted_window_count, 1u);
  // The hit stays among the last four entries for three misses; the fourth pushes it out.
  for (int miss = 1; miss <= 3; ++miss) {
    EXPECT_EQ(as<ProbeRejected>(p.analyse(DelayEstimate{130, 1.0f, 1.0f})).snapshot.state, ProbeState::Acquiring);
  }
  auto searching = as<ProbeRejected>(p.analyse(DelayEstimate{130, 1.0f, 1.0f})).snapshot;
  EXPECT_EQ(searching.state, ProbeState::Searching);
  EXPECT_EQ(searching.accepted_window_count, 0u);
}

TEST(AudioSyncProbe, QuietWindowsHoldThenLoseTheLock) {
  ScriptedProbe p;
  auto quiet = as<ProbeLowEnergy>(p.analyse_silence());
  EXPECT_EQ(quiet.snapshot.state, ProbeState::Searching);
  EXPECT_FALSE(quiet.snapshot.candidate_lag_samples);
  EXPECT_FALSE(quiet.snapshot.confidence);
  EXPECT_EQ(quiet.reference_rms, 0.0f);
  EXPECT_EQ(p.script->calls, 0);  // the estimator does not run on a quiet window

  for (int i = 0; i < 3; ++i) p.analyse(clear(160));
  ASSERT_EQ(p.probe.state(), ProbeState::Locked);
  for (auto expected : {ProbeState::Holdover, ProbeState::Holdover}) {
    auto held = as<ProbeLowEnergy>(p.analyse_silence()).snapshot;
    EXPECT_EQ(held.state, expected);
    EXPECT_EQ(held.stable_lag_samples, 160);
  }
  auto lost = as<ProbeLowEnergy>(p.analyse_silence()).snapshot;
  EXPECT_EQ(lost.state, ProbeState::Lost);
  EXPECT_EQ(lost.stable_lag_samples, 160);
  EXPECT_EQ(lost.accepted_window_count, 3u);
  EXPECT_EQ(lost.low_energy_windows, 4u);
  EXPECT_EQ(p.probe.state(), ProbeState::Searching);
  EXPECT_FALSE(p.probe.stable_lag());

  // A missing estimate is no miss and counts nothing.
  auto before = p.probe.state();
  EXPECT_TRUE(std::holds_alternative<ProbeNoEstimate>(p.analyse(std::nullopt)));
  EXPECT_EQ(p.probe.state(), before);
  auto next = as<ProbeMeasured>(p.analyse(clear(160))).snapshot;
  EXPECT_EQ(next.low_energy_windows, 4u);
  EXPECT_EQ(next.weak_correlation_windows + next.lag_outlier_windows, 0u);
}

TEST(AudioSyncProbe, SmoothsTheDriftOfAcceptedLags) {
  ScriptedProbe p;
  auto first = as<ProbeMeasured>(p.analyse(clear(100)));
  EXPECT_DOUBLE_EQ(first.capture_time_sec, 1.024);
  EXPECT_FALSE(first.drift);
  auto second = as<ProbeMeasured>(p.analyse(clear(102)));
  EXPECT_DOUBLE_EQ(second.capture_time_sec, 2.024);
  ASSERT_TRUE(second.drift);
  EXPECT_NEAR(second.drift->samples_per_sec, 2.0f, 1e-4f);
  EXPECT_NEAR(second.drift->ppm, 125.0f, 1e-2f);
  EXPECT_NEAR(second.drift->ms_per_min, 7.5f, 1e-4f);
  auto third = as<ProbeMeasured>(p.analyse(clear(103)));
  ASSERT_TRUE(third.drift);
  EXPECT_NEAR(third.drift->samples_per_sec, 1.8f, 1e-4f);
  EXPECT_NEAR(third.drift->ppm, 112.5f, 1e-2f);
}

TEST(MedianLag, TakesTheMiddleOrTheTruncatedMeanOfTheTwoMiddles) {
  EXPECT_EQ(median_lag({100, 110, 95}), 100);
  EXPECT_EQ(median_lag({-3, -2}), -2);
  EXPECT_EQ(median_lag({2, 3}), 2);
  EXPECT_EQ(median_lag({110, 95, 104, 100}), 102);
}

// The real estimator: system audio as noise, the microphone hearing it 160 samples late or early
// among its own noise, in 320-sample blocks.
TEST(AudioSyncProbe, LocksOnTheLagOfDelayedNoise) {
  for (std::int64_t delay : {160, -160}) {
    AudioSyncProbe probe(SyncProbeConfig::for_rate(16000));
    const std::size_t total = 16000 * 4;
    const auto system = noise(total + 400, 11);
    const auto room = noise(total, 12, 0.05f);
    std::vector<float> reference(total), observed(total);
    for (std::size_t i = 0; i < total; ++i) {
      reference[i] = system[i + 200];
      observed[i] = 0.6f * system[static_cast<std::size_t>(static_cast<std::int64_t>(i) + 200 - delay)] + room[i];
    }
    std::vector<std::int64_t> lags;
    for (std::size_t at = 0; at + 320 <= total; at += 320) {
      auto outcome = probe.push(std::span(reference).subspan(at, 320), std::span(observed).subspan(at, 320));
      if (auto* measured = std::get_if<ProbeMeasured>(&outcome)) lags.push_back(measured->window_lag);
    }
    EXPECT_EQ(lags, (std::vector<std::int64_t>{delay, delay, delay}));
    EXPECT_EQ(probe.state(), ProbeState::Locked);
    EXPECT_EQ(probe.stable_lag(), delay);
  }
}

}  // namespace
}  // namespace audio_sync
