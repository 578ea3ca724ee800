#include "audio-sync/delay_estimator.hpp"

#include <kiss_fftr.h>

#include <bit>
#include <cmath>
#include <cstdlib>

namespace audio_sync {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kFloor = 0.000001f;

std::size_t next_power_of_two(std::size_t x) { return x < 2 ? 1 : std::bit_ceil(x); }

std::shared_ptr<kiss_fftr_state> plan(std::size_t n, bool inverse) {
  return std::shared_ptr<kiss_fftr_state>(kiss_fftr_alloc(static_cast<int>(n), inverse ? 1 : 0, nullptr, nullptr),
                                          [](kiss_fftr_state* cfg) { kiss_fftr_free(cfg); });
}

float floored(float denominator) { return std::isnan(denominator) ? kFloor : std::max(denominator, kFloor); }

}  // namespace

DelayEstimator::DelayEstimator(std::size_t window, std::size_t max_lag)
    : window_(window),
      max_lag_(max_lag),
      n_(std::max<std::size_t>(next_power_of_two(2 * window), 2)),
      reference_(n_, 0.0f),
      observed_(n_, 0.0f),
      correlation_(n_, 0.0f),
      reference_spectrum_(n_ / 2 + 1),
      observed_spectrum_(n_ / 2 + 1),
      cross_(n_ / 2 + 1),
      forward_(plan(n_, false)),
      inverse_(plan(n_, true)) {}

void DelayEstimator::load(std::span<const float> signal, std::vector<float>& buffer) const {
  float sum = 0;
  for (float x : signal) sum += x;
  const float mean = sum / static_cast<float>(window_);
  for (std::size_t i = 0; i < window_; ++i) buffer[i] = signal[i] - mean;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(window_), buffer.end(), 0.0f);
}

std::optional<DelayEstimate> DelayEstimator::estimate(std::span<const float> reference, std::span<const float> observed) {
  if (reference.size() != window_ || observed.size() != window_ || !forward_ || !inverse_) return std::nullopt;
  load(reference, reference_);
  load(observed, observed_);
  static_assert(sizeof(Complex) == sizeof(kiss_fft_cpx));
  kiss_fftr(forward_.get(), reference_.data(), reinterpret_cast<kiss_fft_cpx*>(reference_spectrum_.data()));
  kiss_fftr(forward_.get(), observed_.data(), reinterpret_cast<kiss_fft_cpx*>(observed_spectrum_.data()));
  for (std::size_t k = 0; k < cross_.size(); ++k) {
    const auto r = reference_spectrum_[k];
    const auto o = observed_spectrum_[k];
    const Complex x{r.re * o.re + r.im * o.im, r.re * o.im - r.im * o.re};
    const float m = std::hypot(x.re, x.im);
    cross_[k] = m > kEpsilon ? Complex{x.re / m, x.im / m} : Complex{0, 0};
  }
  cross_.front().im = 0;
  cross_.back().im = 0;
  kiss_fftri(inverse_.get(), reinterpret_cast<const kiss_fft_cpx*>(cross_.data()), correlation_.data());

  const auto L = static_cast<std::int64_t>(max_lag_);
  const auto N = static_cast<std::int64_t>(n_);
  auto value = [&](std::int64_t d) { return std::abs(correlation_[static_cast<std::size_t>(d >= 0 ? d : N + d)]); };
  float peak = -1, sum = 0;
  std::int64_t peak_lag = 0;
  for (std::int64_t d = -L; d <= L; ++d) {
    const float v = value(d);
    if (v > peak) {
      peak = v;
      peak_lag = d;
    }
    sum += v;
  }
  if (!(peak > kEpsilon)) return std::nullopt;
  const float mean_other = std::max(sum - peak, 0.0f) / static_cast<float>(std::max<std::int64_t>(2 * L, 1));
  float second = 0;
  for (std::int64_t d = -L; d <= L; ++d) {
    if (std::abs(d - peak_lag) >= 4) second = std::max(second, value(d));
  }
  return DelayEstimate{peak_lag, peak / floored(mean_other), peak / floored(second)};
}

}  // namespace audio_sync
