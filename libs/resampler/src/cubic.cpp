#include "resampler/cubic.hpp"

#include <cmath>

namespace resampler {

std::expected<CubicResampler, ResampleError> CubicResampler::create(double ratio, double max_relative_ratio,
                                                                    std::size_t input_block) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) {
    return std::unexpected(ResampleError{"invalid resample ratio"});
  }
  if (!(max_relative_ratio >= 1.0)) return std::unexpected(ResampleError{"invalid maximum relative ratio"});
  if (input_block == 0) return std::unexpected(ResampleError{"invalid input block size"});
  const double max_out = std::floor(static_cast<double>(input_block) * ratio * max_relative_ratio + 10.0);
  if (!std::isfinite(max_out) || max_out > 1e9) return std::unexpected(ResampleError{"invalid resample ratio"});
  return CubicResampler(ratio, input_block, static_cast<std::size_t>(max_out));
}

std::expected<std::size_t, ResampleError> CubicResampler::process(std::span<const float> input,
                                                                  std::span<float> output) {
  if (input.size() < block_) return std::unexpected(ResampleError{"input block too short"});
  const auto n = static_cast<std::ptrdiff_t>(block_);
  const float* const in = input.data();
  // Sample k of the stream as seen from this block: k in [-3, n).
  auto at = [&](std::ptrdiff_t k) -> float {
    return k < 0 ? history_[static_cast<std::size_t>(k + 3)] : in[k];
  };
  std::size_t produced = 0;
  // The output at position p interpolates samples floor(p)-1 .. floor(p)+2 at t = p - floor(p). The
  // first outputs of a block reach back into the history; the rest read the block alone.
  const auto interpolate = [](float y0, float y1, float y2, float y3, float t) {
    const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
    const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c = -0.5f * y0 + 0.5f * y2;
    return ((a * t + b) * t + c) * t + y1;
  };
  // Produces outputs until the next one would read past the block or its floor(p) reaches `stop`;
  // false when `output` is full first.
  const auto run = [&](auto sample, std::ptrdiff_t stop) {
    for (;;) {
      const double floor_p = std::floor(position_);
      const auto i = static_cast<std::ptrdiff_t>(floor_p);
      if (i + 2 >= n || i >= stop) return true;
      if (produced == output.size()) return false;
      const float t = static_cast<float>(position_ - floor_p);
      output[produced++] = interpolate(sample(i - 1), sample(i), sample(i + 1), sample(i + 2), t);
      position_ += step_;
    }
  };
  if (!run(at, 1) || !run([in](std::ptrdiff_t k) { return in[k]; }, n)) {
    return std::unexpected(ResampleError{"output buffer too small"});
  }
  position_ -= static_cast<double>(n);
  for (std::ptrdiff_t k = 0; k < 3; ++k) history_[static_cast<std::size_t>(k)] = at(n - 3 + k);
  return produced;
}

std::expected<CubicResampler, ResampleError> resampler_new(double ratio, std::size_t chunk) {
  return CubicResampler::create(ratio, 2.0, chunk == 0 ? 1 : chunk);
}

}  // namespace resampler
