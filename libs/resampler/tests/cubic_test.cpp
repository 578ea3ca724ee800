#include "resampler/cubic.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace resampler {
namespace {

TEST(CubicResampler, RefusesNonPositiveRatiosAndEmptyBlocks) {
  EXPECT_FALSE(resampler_new(0.0, 480));
  EXPECT_FALSE(resampler_new(-1.0, 480));
  EXPECT_FALSE(resampler_new(std::nan(""), 480));
  EXPECT_FALSE(CubicResampler::create(0.5, 0.5, 480));
  auto zero_chunk = resampler_new(0.5, 0);  // raised to one sample
  ASSERT_TRUE(zero_chunk);
  EXPECT_EQ(zero_chunk->input_frames_next(), 1u);
  EXPECT_EQ(resampler_new(0.5, 480)->output_frames_max(), 490u);
}

// A sine well below both Nyquist rates comes out as the same sine at the new rate, one sample late.
TEST(CubicResampler, KeepsASineAcrossBlocks) {
  const double from = 48000, to = 16000, freq = 440;
  auto r = resampler_new(to / from, 480);
  ASSERT_TRUE(r);
  std::vector<float> out;
  std::vector<float> block(480), buffer(r->output_frames_max());
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < 480; ++i) {
      block[static_cast<std::size_t>(i)] =
          static_cast<float>(std::sin(2 * std::numbers::pi * freq * (b * 480 + i) / from));
    }
    auto n = r->process(block, buffer);
    ASSERT_TRUE(n);
    EXPECT_NEAR(static_cast<double>(*n), 160.0, 1.0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  ASSERT_GT(out.size(), 3000u);
  for (std::size_t k = 10; k < out.size(); ++k) {
    const double expected = std::sin(2 * std::numbers::pi * freq * (static_cast<double>(k) * 3.0) / from);
    ASSERT_NEAR(out[k], expected, 2e-3) << k;
  }
}

TEST(CubicResampler, TinyBlocksStillProduceEveryOutput) {
  auto r = resampler_new(2.0, 1);
  ASSERT_TRUE(r);
  std::vector<float> buffer(r->output_frames_max());
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    const float x = 1.0f;
    auto n = r->process(std::span<const float>(&x, 1), buffer);
    ASSERT_TRUE(n);
    total += *n;
  }
  EXPECT_NEAR(static_cast<double>(total), 200.0, 6.0);
}

}  // namespace
}  // namespace resampler
