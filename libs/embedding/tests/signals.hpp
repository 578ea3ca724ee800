#pragma once
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace embedding::testing {

// The signal of make_fbank_golden.py, in [-1, 1].
inline std::vector<float> golden_signal(std::size_t n = 1250) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 16000) +
                              0.25 * std::sin(2 * std::numbers::pi * 3000 * i / 16000 + 1) +
                              0.1 * (((i * 7919) % 101) / 101.0 - 0.5));
  }
  return x;
}

}  // namespace embedding::testing
