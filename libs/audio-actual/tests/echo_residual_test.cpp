#include "audio-actual/echo_residual.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace audio_actual {
namespace {

std::vector<float> tone(std::size_t n, float amplitude) {
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(amplitude * std::sin(0.05f * static_cast<float>(i)));
  return out;
}

std::vector<float> scaled(const std::vector<float>& v, float g) {
  std::vector<float> out;
  for (float s : v) out.push_back(g * s);
  return out;
}

TEST(SuppressResidual, SubtractsTheSystemAudioThatIsLeft) {
  const auto x = tone(1920, 0.5f);
  // Output = 0.5 × system audio: correlation 1, gain 0.5, nothing left.
  ResidualGainState state;
  auto z = suppress_residual(scaled(x, 0.5f), x, state);
  for (float v : z) ASSERT_NEAR(v, 0.0f, 1e-5f);
  EXPECT_TRUE(state.has_gain);
  EXPECT_NEAR(state.gain, 0.5f, 1e-5f);
  // A second pair at 0.3: the state moves 12 % of the way, the applied gain (r = 0) is the pair's own.
  z = suppress_residual(scaled(x, 0.3f), x, state);
  EXPECT_NEAR(state.gain, 0.5f + 0.12f * (0.3f - 0.5f), 1e-5f);
  for (float v : z) ASSERT_NEAR(v, 0.0f, 1e-5f);

  // Twice the system audio: the gain is clamped to 1.25 and 0.75 × x remains.
  ResidualGainState fresh;
  z = suppress_residual(scaled(x, 2.0f), x, fresh);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(z[i], 0.75f * x[i], 1e-5f);
}

TEST(SuppressResidual, LeavesQuietOrUnrelatedOutputAlone) {
  const auto y = tone(1920, 0.3f);
  ResidualGainState state{true, 0.7f};
  // A silent system side.
  EXPECT_EQ(suppress_residual(y, std::vector<float>(1920, 1e-5f), state), y);
  // A system side that does not follow the output (a cosine of another frequency, orthogonal over the block).
  std::vector<float> other;
  for (std::size_t i = 0; i < 1920; ++i) other.push_back(0.3f * (i % 2 == 0 ? 1.0f : -1.0f));
  EXPECT_EQ(suppress_residual(y, other, state), y);
  EXPECT_TRUE(state.has_gain);
  EXPECT_EQ(state.gain, 0.7f);  // untouched
  EXPECT_EQ(suppress_residual({}, y, state), std::vector<float>{});
}

TEST(SuppressResidual, UsesTheSmoothedRobustGainWhenMuchElseIsPresent) {
  // System audio 0.5 everywhere; output 0.3 plus a strong alternating sound that is orthogonal to it in
  // every window: each window's gain is 0.6, the residual ratio is high.
  const std::vector<float> x(1920, 0.5f);
  std::vector<float> y;
  for (std::size_t i = 0; i < 1920; ++i) y.push_back(0.3f + (i % 2 == 0 ? 0.5f : -0.5f));
  ResidualGainState state{true, 0.4f};
  const auto z = suppress_residual(y, x, state);
  EXPECT_NEAR(state.gain, 0.424f, 1e-5f);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(z[i], y[i] - 0.424f * 0.5f, 1e-5f);
}

}  // namespace
}  // namespace audio_actual
