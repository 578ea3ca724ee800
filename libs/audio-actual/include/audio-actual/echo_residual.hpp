#pragma once
// After the echo canceller: what is left of the system audio in its output is estimated by least
// squares (robustly, over trimmed windows, when much other sound is present), smoothed over pairs, and
// subtracted.
#include <span>
#include <vector>

namespace audio_actual {

struct ResidualGainState {
  bool has_gain = false;
  float gain = 0.0f;
  void clear() { has_gain = false; }
};

// The cancelled output y with the scaled system audio x subtracted (see the constants in the source);
// y unchanged when either side is too quiet or they do not correlate.
std::vector<float> suppress_residual(std::span<const float> y, std::span<const float> x, ResidualGainState& state);

}  // namespace audio_actual
