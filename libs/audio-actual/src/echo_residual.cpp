#include "audio-actual/echo_residual.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

namespace audio_actual {
namespace {

constexpr float kLevelFloor = 1e-4f;
constexpr float kCorrelationFloor = 0.12f;
constexpr float kGainLimit = 1.25f;
constexpr float kResidualThreshold = 0.08f;
constexpr float kSmoothing = 0.12f;
constexpr float kEnergyFloor = 1e-8f;
constexpr float kDivisionFloor = 1e-6f;

float clamp_gain(float g) { return std::clamp(g, -kGainLimit, kGainLimit); }

float correlation(float c, float e1, float e2) { return std::abs(c) / std::max(std::sqrt(e1 * e2), kDivisionFloor); }

// The trimmed, energy-weighted mean of per-window gains; nullopt with fewer than 3 usable windows.
std::optional<float> robust_gain(std::span<const float> y, std::span<const float> x) {
  const std::size_t n = y.size();
  const std::size_t width = std::max<std::size_t>(n / 8, 1);
  struct Kept {
    float gain, weight;
  };
  std::vector<Kept> kept;
  for (std::size_t start = 0; start < n; start += width) {
    const std::size_t end = std::min(n, start + width);
    float ey = 0, ex = 0, c = 0;
    for (std::size_t i = start; i < end; ++i) {
      ey += y[i] * y[i];
      ex += x[i] * x[i];
      c += x[i] * y[i];
    }
    if (ey > kEnergyFloor && ex > kEnergyFloor && correlation(c, ey, ex) >= kCorrelationFloor) {
      kept.push_back({clamp_gain(c / std::max(ex, kDivisionFloor)), ex});
    }
  }
  if (kept.size() < 3) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return std::strong_order(a.gain, b.gain) < 0;
  });
  const std::size_t trim = kept.size() / 6;
  float sum = 0, weights = 0;
  for (std::size_t i = trim; i < kept.size() - trim; ++i) {
    sum += kept[i].gain * kept[i].weight;
    weights += kept[i].weight;
  }
  if (weights <= kEnergyFloor) return std::nullopt;
  return clamp_gain(sum / weights);
}

}  // namespace

std::vector<float> suppress_residual(std::span<const float> y, std::span<const float> x, ResidualGainState& state) {
  std::vector<float> out(y.begin(), y.end());
  const std::size_t n = std::min(y.size(), x.size());
  if (n == 0) return out;
  float ey = 0, ex = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ey += y[i] * y[i];
    ex += x[i] * x[i];
    c += y[i] * x[i];
  }
  const float rms_y = std::sqrt(ey / static_cast<float>(n));
  const float rms_x = std::sqrt(ex / static_cast<float>(n));
  if (rms_y < kLevelFloor || rms_x < kLevelFloor) return out;
  if (correlation(c, ey, ex) < kCorrelationFloor) return out;

  const float ex_floor = std::max(ex, kDivisionFloor);
  float g = clamp_gain(c / ex_floor);
  const float r = std::sqrt(std::max(ey - c * c / ex_floor, 0.0f) / static_cast<float>(n)) / std::max(rms_y, kDivisionFloor);
  if (r > kResidualThreshold) {
    if (auto robust = robust_gain(y.first(n), x.first(n))) g = *robust;
  }
  state.gain = state.has_gain ? state.gain + kSmoothing * (g - state.gain) : g;
  state.has_gain = true;
  const float applied = r > kResidualThreshold ? state.gain : g;
  for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(y[i] - applied * x[i], -1.0f, 1.0f);
  return out;
}

}  // namespace audio_actual
