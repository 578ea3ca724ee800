#pragma once
// Follows, while a capture runs, how late the microphone hears what the computer plays. Every joined pair
// is pushed (system audio as the reference, microphone as the observed signal) into rings of one window;
// about once per analysis interval the delay estimator runs on the two windows, and a small state
// machine (Searching → Acquiring → Locked ⇄ Holdover, Lost on the third miss in a row) turns the
// per-window lags into a stable lag (a median of the recent ones) and a smoothed clock drift.
// Lags are samples at the stream's rate; positive: the microphone is late. All storage is allocated at
// creation. One owner, no locks.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio-sync/delay_estimator.hpp"

namespace audio_sync {

struct SyncProbeConfig {
  std::uint64_t window_samples = 4096;
  std::uint64_t max_lag_samples = 960;
  std::uint64_t analysis_interval_samples = 16000;  // a fixed count, not scaled by the rate
  float acquire_peak_ratio = 10.0f;
  float acquire_distinctiveness = 1.15f;
  float track_peak_ratio = 8.0f;
  float track_distinctiveness = 1.05f;
  std::uint64_t windows_to_lock = 3;
  std::uint64_t acquire_history = 4;
  std::uint64_t candidate_tolerance_samples = 24;
  std::uint64_t holdover_windows = 2;
  std::uint64_t lost_after_misses = 3;
  std::uint64_t outlier_tolerance_samples = 48;
  std::uint64_t stable_history = 5;
  std::uint32_t sample_rate = 16000;
  float min_rms = 0.003f;

  // The window covers 1 s of audio (600 ms of lag + 400 ms), as a power of two of at least 4096; the
  // largest lag is 600 ms, at least 960 samples.
  static SyncProbeConfig for_rate(std::uint32_t sample_rate);
};

// `Lost` is only ever reported (by the window that loses the lock); the probe then stores `Searching`.
enum class ProbeState : std::uint8_t { Searching, Acquiring, Locked, Holdover, Lost };
std::string_view to_string(ProbeState state);

struct ProbeSnapshot {
  std::optional<std::int64_t> stable_lag_samples;
  std::optional<std::int64_t> candidate_lag_samples;  // absent for a low-energy window
  std::optional<float> confidence;                    // absent for a low-energy window
  // Acquiring: hits in the acquisition history; Locked, Holdover, Lost: lags in the stable history.
  std::uint64_t accepted_window_count = 0;
  std::uint64_t low_energy_windows = 0;
  std::uint64_t weak_correlation_windows = 0;
  std::uint64_t lag_outlier_windows = 0;
  ProbeState state = ProbeState::Searching;
};

struct RejectReason {
  enum class Kind { WeakCorrelation, LagOutlier };
  Kind kind = Kind::WeakCorrelation;
  std::int64_t nearest_accepted_lag_samples = 0;  // LagOutlier: the stable lag the window disagreed with
  // "WeakCorrelation", "LagOutlier { nearest_accepted_lag_samples: 100 }".
  std::string to_string() const;
};

struct Drift {
  float samples_per_sec = 0;
  float ms_per_min = 0;
  float ppm = 0;
};

struct ProbeMeasured {
  ProbeSnapshot snapshot;
  std::optional<Drift> drift;  // absent on the first accepted window
  double capture_time_sec = 0;
  std::int64_t window_lag = 0;
  float peak_ratio = 0, distinctiveness = 0;
  float reference_rms = 0, observed_rms = 0;
};
struct ProbeLowEnergy {
  ProbeSnapshot snapshot;
  double capture_time_sec = 0;
  float reference_rms = 0, observed_rms = 0;
};
struct ProbeRejected {
  RejectReason reason;
  ProbeSnapshot snapshot;
  double capture_time_sec = 0;
  std::int64_t window_lag = 0;
  float peak_ratio = 0, distinctiveness = 0;
  float reference_rms = 0, observed_rms = 0;
};
// No analysis ran in this push, or the estimator found no peak.
struct ProbeNoEstimate {};

using ProbeOutcome = std::variant<ProbeNoEstimate, ProbeMeasured, ProbeLowEnergy, ProbeRejected>;
// The snapshot of an outcome that has one.
const ProbeSnapshot* snapshot_of(const ProbeOutcome& outcome);

class AudioSyncProbe {
 public:
  // The lag of one pair of windows (reference, observed); the probe's own GCC-PHAT estimator by default.
  using Estimate = std::function<std::optional<DelayEstimate>(std::span<const float>, std::span<const float>)>;

  explicit AudioSyncProbe(const SyncProbeConfig& config, Estimate estimate = {});

  // Feeds the common prefix of both blocks; analyses at most once.
  ProbeOutcome push(std::span<const float> reference, std::span<const float> observed);

  std::uint64_t window() const { return window_; }
  std::uint64_t max_lag() const { return max_lag_; }
  ProbeState state() const { return state_; }
  std::optional<std::int64_t> stable_lag() const { return stable_lag_; }

 private:
  struct Entry {
    bool hit;
    std::int64_t lag;
  };
  bool tracking() const;
  std::uint64_t hit_count() const;
  ProbeSnapshot snapshot(std::optional<std::int64_t> candidate, std::optional<float> confidence) const;
  ProbeSnapshot register_miss(std::optional<std::int64_t> candidate, std::optional<float> confidence);
  ProbeSnapshot accept(std::int64_t lag, float confidence);
  std::optional<Drift> drift_after(double time, std::int64_t lag);

  std::uint64_t window_, max_lag_, interval_;
  float acquire_peak_, acquire_distinct_, track_peak_, track_distinct_;
  std::uint64_t windows_to_lock_, acquire_capacity_, candidate_tolerance_, miss_limit_, outlier_tolerance_,
      stable_capacity_;
  std::uint32_t sample_rate_;
  float min_rms_;
  Estimate estimate_;

  std::optional<std::int64_t> stable_lag_;
  std::optional<double> previous_time_;
  std::optional<float> previous_lag_;
  std::optional<float> smoothed_drift_;
  std::vector<float> reference_ring_, observed_ring_, reference_window_, observed_window_;
  std::vector<Entry> acquisition_;           // oldest first, reserved to its capacity
  std::vector<std::int64_t> stable_history_;  // oldest first, reserved to its capacity
  std::uint64_t position_ = 0, fill_ = 0, misses_ = 0;
  std::uint64_t low_energy_ = 0, weak_ = 0, outliers_ = 0;
  std::uint64_t since_analysis_ = 0, total_ = 0;
  ProbeState state_ = ProbeState::Searching;
};

// The median of a list of lags: the middle one, or the truncated mean of the two middle ones.
std::int64_t median_lag(std::vector<std::int64_t> lags);

}  // namespace audio_sync
