#include "audio-sync/sync_probe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace audio_sync {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;

std::uint64_t next_power_of_two(std::uint64_t x) { return x < 2 ? 1 : std::bit_ceil(x); }

// A quality figure over its threshold; a threshold of about zero counts as met.
float quotient(float value, float threshold) { return threshold > kEpsilon ? value / threshold : 1.0f; }

float confidence_of(float peak_ratio, float distinctiveness, float peak_threshold, float distinct_threshold) {
  const float a = quotient(peak_ratio, peak_threshold);
  const float b = quotient(distinctiveness, distinct_threshold);
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

float rms(const std::vector<float>& window) {
  double sum = 0;
  for (float x : window) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(window.size())));
}

template <class T>
void push_bounded(std::vector<T>& ring, T value, std::size_t capacity) {
  if (ring.size() >= capacity) ring.erase(ring.begin());
  ring.push_back(value);
}

}  // namespace

SyncProbeConfig SyncProbeConfig::for_rate(std::uint32_t sample_rate) {
  const std::uint64_t r = sample_rate;
  SyncProbeConfig config;
  config.window_samples = std::max<std::uint64_t>(next_power_of_two(r * 600 / 1000 + r * 400 / 1000), 4096);
  config.max_lag_samples = std::max<std::uint64_t>(r * 600 / 1000, 960);
  config.sample_rate = sample_rate;
  return config;
}

std::string_view to_string(ProbeState state) {
  switch (state) {
    case ProbeState::Searching: return "Searching";
    case ProbeState::Acquiring: return "Acquiring";
    case ProbeState::Locked: return "Locked";
    case ProbeState::Holdover: return "Holdover";
    case ProbeState::Lost: return "Lost";
  }
  return "Searching";
}

std::string RejectReason::to_string() const {
  if (kind == Kind::WeakCorrelation) return "WeakCorrelation";
  return "LagOutlier { nearest_accepted_lag_samples: " + std::to_string(nearest_accepted_lag_samples) + " }";
}

const ProbeSnapshot* snapshot_of(const ProbeOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> const ProbeSnapshot* {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, ProbeNoEstimate>) return nullptr;
        else return &o.snapshot;
      },
      outcome);
}

std::int64_t median_lag(std::vector<std::int64_t> lags) {
  std::sort(lags.begin(), lags.end());
  const std::size_t mid = lags.size() / 2;
  if (lags.size() % 2 == 1) return lags[mid];
  return (lags[mid - 1] + lags[mid]) / 2;  // truncates toward zero
}

AudioSyncProbe::AudioSyncProbe(const SyncProbeConfig& config, Estimate estimate)
    : window_(std::max<std::uint64_t>(config.window_samples, 256)),
      max_lag_(std::min(config.max_lag_samples, window_ - 1)),
      interval_(std::max<std::uint64_t>(config.analysis_interval_samples, 1)),
      acquire_peak_(config.acquire_peak_ratio),
      acquire_distinct_(config.acquire_distinctiveness),
      track_peak_(config.track_peak_ratio),
      track_distinct_(config.track_distinctiveness),
      windows_to_lock_(std::max<std::uint64_t>(config.windows_to_lock, 1)),
      acquire_capacity_(std::max<std::uint64_t>(config.acquire_history, 1)),
      candidate_tolerance_(config.candidate_tolerance_samples),
      miss_limit_(std::max(config.holdover_windows + 1, config.lost_after_misses)),
      outlier_tolerance_(config.outlier_tolerance_samples),
      stable_capacity_(std::max<std::uint64_t>(config.stable_history, 1)),
      sample_rate_(config.sample_rate),
      min_rms_(std::isnan(config.min_rms) ? 0.0f : std::max(config.min_rms, 0.0f)),
      estimate_(std::move(estimate)),
      reference_ring_(window_, 0.0f),
      observed_ring_(window_, 0.0f),
      reference_window_(window_, 0.0f),
      observed_window_(window_, 0.0f) {
  if (!estimate_) {
    auto estimator = std::make_shared<DelayEstimator>(window_, max_lag_);
    estimate_ = [estimator](std::span<const float> reference, std::span<const float> observed) {
      return estimator->estimate(reference, observed);
    };
  }
  acquisition_.reserve(acquire_capacity_);
  stable_history_.reserve(stable_capacity_);
}

bool AudioSyncProbe::tracking() const {
  return stable_lag_ && (state_ == ProbeState::Locked || state_ == ProbeState::Holdover);
}

std::uint64_t AudioSyncProbe::hit_count() const {
  return static_cast<std::uint64_t>(std::count_if(acquisition_.begin(), acquisition_.end(), [](const Entry& e) { return e.hit; }));
}

ProbeSnapshot AudioSyncProbe::snapshot(std::optional<std::int64_t> candidate, std::optional<float> confidence) const {
  ProbeSnapshot s;
  s.stable_lag_samples = stable_lag_;
  s.candidate_lag_samples = candidate;
  s.confidence = confidence;
  switch (state_) {
    case ProbeState::Searching: s.accepted_window_count = 0; break;
    case ProbeState::Acquiring: s.accepted_window_count = hit_count(); break;
    default: s.accepted_window_count = stable_history_.size(); break;
  }
  s.low_energy_windows = low_energy_;
  s.weak_correlation_windows = weak_;
  s.lag_outlier_windows = outliers_;
  s.state = state_;
  return s;
}

ProbeSnapshot AudioSyncProbe::register_miss(std::optional<std::int64_t> candidate, std::optional<float> confidence) {
  if (tracking()) {
    ++misses_;
    if (misses_ < miss_limit_) {
      state_ = ProbeState::Holdover;
      return snapshot(candidate, confidence);
    }
    state_ = ProbeState::Lost;
    auto lost = snapshot(candidate, confidence);
    stable_lag_.reset();
    acquisition_.clear();
    stable_history_.clear();
    misses_ = 0;
    state_ = ProbeState::Searching;
    return lost;
  }
  if (state_ == ProbeState::Acquiring) {
    push_bounded(acquisition_, Entry{false, 0}, acquire_capacity_);
    if (hit_count() == 0) {
      acquisition_.clear();
      state_ = ProbeState::Searching;
    }
    return snapshot(candidate, confidence);
  }
  state_ = ProbeState::Searching;
  return snapshot(candidate, confidence);
}

ProbeSnapshot AudioSyncProbe::accept(std::int64_t lag, float confidence) {
  misses_ = 0;
  if (tracking()) {
    state_ = ProbeState::Locked;
    push_bounded(stable_history_, lag, stable_capacity_);
    stable_lag_ = median_lag(stable_history_);
    return snapshot(lag, confidence);
  }
  std::vector<std::int64_t> hits;
  for (const auto& e : acquisition_) {
    if (e.hit) hits.push_back(e.lag);
  }
  const auto tolerance = static_cast<std::int64_t>(candidate_tolerance_);
  if (!hits.empty() && std::abs(lag - median_lag(hits)) > tolerance) acquisition_.clear();
  push_bounded(acquisition_, Entry{true, lag}, acquire_capacity_);
  state_ = ProbeState::Acquiring;
  if (hit_count() >= windows_to_lock_) {
    stable_history_.clear();
    for (const auto& e : acquisition_) {
      if (e.hit) push_bounded(stable_history_, e.lag, stable_capacity_);
    }
    stable_lag_ = median_lag(stable_history_);
    acquisition_.clear();
    state_ = ProbeState::Locked;
  }
  return snapshot(lag, confidence);
}

std::optional<Drift> AudioSyncProbe::drift_after(double time, std::int64_t lag) {
  const auto x = static_cast<float>(lag);
  std::optional<Drift> drift;
  if (previous_time_ && previous_lag_) {
    const auto dt = static_cast<float>(time - *previous_time_);
    if (dt > 0) {
      const float raw = (x - *previous_lag_) / dt;
      smoothed_drift_ = smoothed_drift_ ? 0.2f * raw + 0.8f * *smoothed_drift_ : raw;
      const auto rate = static_cast<float>(sample_rate_);
      drift = Drift{*smoothed_drift_, *smoothed_drift_ * 60000.0f / rate, *smoothed_drift_ * 1000000.0f / rate};
    }
  }
  previous_time_ = time;
  previous_lag_ = x;
  return drift;
}

ProbeOutcome AudioSyncProbe::push(std::span<const float> reference, std::span<const float> observed) {
  const std::size_t n = std::min(reference.size(), observed.size());
  if (n == 0) return ProbeNoEstimate{};
  for (std::size_t i = 0; i < n; ++i) {
    reference_ring_[position_] = reference[i];
    observed_ring_[position_] = observed[i];
    position_ = (position_ + 1) % window_;
    fill_ = std::min(fill_ + 1, window_);
  }
  total_ += n;
  since_analysis_ += n;
  if (fill_ < window_ || since_analysis_ < interval_) return ProbeNoEstimate{};
  since_analysis_ = 0;

  // Oldest first: from the write position to the end, then from the start.
  const auto split = static_cast<std::ptrdiff_t>(position_);
  std::rotate_copy(reference_ring_.begin(), reference_ring_.begin() + split, reference_ring_.end(), reference_window_.begin());
  std::rotate_copy(observed_ring_.begin(), observed_ring_.begin() + split, observed_ring_.end(), observed_window_.begin());

  const float reference_rms = rms(reference_window_);
  const float observed_rms = rms(observed_window_);
  const double time = static_cast<double>(total_) / static_cast<double>(sample_rate_);
  if (min_rms_ > reference_rms || min_rms_ > observed_rms) {
    ++low_energy_;
    auto snap = register_miss(std::nullopt, std::nullopt);
    return ProbeLowEnergy{snap, time, reference_rms, observed_rms};
  }

  const auto estimate = estimate_(reference_window_, observed_window_);
  if (!estimate) return ProbeNoEstimate{};
  const bool track = tracking();
  const float peak_threshold = track ? track_peak_ : acquire_peak_;
  const float distinct_threshold = track ? track_distinct_ : acquire_distinct_;
  const float confidence =
      confidence_of(estimate->peak_ratio, estimate->distinctiveness, peak_threshold, distinct_threshold);
  const std::int64_t lag = estimate->lag;

  // A NaN figure counts as below its threshold; equality passes.
  if (!(estimate->peak_ratio >= peak_threshold) || !(estimate->distinctiveness >= distinct_threshold)) {
    ++weak_;
    auto snap = register_miss(lag, confidence);
    return ProbeRejected{RejectReason{}, snap, time, lag, estimate->peak_ratio, estimate->distinctiveness,
                         reference_rms, observed_rms};
  }
  if (track && std::abs(lag - *stable_lag_) > static_cast<std::int64_t>(outlier_tolerance_)) {
    ++outliers_;
    const RejectReason reason{RejectReason::Kind::LagOutlier, *stable_lag_};
    auto snap = register_miss(lag, confidence);
    return ProbeRejected{reason, snap, time, lag, estimate->peak_ratio, estimate->distinctiveness, reference_rms,
                         observed_rms};
  }
  auto snap = accept(lag, confidence);
  auto drift = drift_after(time, lag);
  return ProbeMeasured{snap, drift, time, lag, estimate->peak_ratio, estimate->distinctiveness, reference_rms,
                       observed_rms};
}

}  // namespace audio_sync
