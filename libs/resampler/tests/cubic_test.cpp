#include "resampler/cubic.hpp"

#include <array>
#include <cmath>
#include <cstring>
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

// The interpolation as first written, one output at a time with every sample read through the history
// check: the block loop must give exactly its bits, at the block's edges too.
std::vector<float> reference_stream(double ratio, std::size_t block, const std::vector<float>& input) {
  std::vector<float> out;
  std::array<float, 3> history{};
  double position = 0.0;
  const double step = 1.0 / ratio;
  const auto n = static_cast<std::ptrdiff_t>(block);
  for (std::size_t start = 0; start + block <= input.size(); start += block) {
    auto at = [&](std::ptrdiff_t k) {
      return k < 0 ? history[static_cast<std::size_t>(k + 3)] : input[start + static_cast<std::size_t>(k)];
    };
    for (;;) {
      const double floor_p = std::floor(position);
      const auto i = static_cast<std::ptrdiff_t>(floor_p);
      if (i + 2 >= n) break;
      const float t = static_cast<float>(position - floor_p);
      const float y0 = at(i - 1), y1 = at(i), y2 = at(i + 1), y3 = at(i + 2);
      const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
      const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
      const float c = -0.5f * y0 + 0.5f * y2;
      out.push_back(((a * t + b) * t + c) * t + y1);
      position += step;
    }
    position -= static_cast<double>(n);
    for (std::ptrdiff_t k = 0; k < 3; ++k) history[static_cast<std::size_t>(k)] = at(n - 3 + k);
  }
  return out;
}

TEST(CubicResampler, BlocksGiveTheInterpolationsExactBits) {
  std::vector<float> input(4410);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i * i % 977)) * 0.9);
  }
  const struct {
    double ratio;
    std::size_t block;
  } cases[] = {{16000.0 / 48000.0, 480}, {16000.0 / 44100.0, 441}, {2.0, 1}, {2.0, 3}, {0.999, 7}, {1.7, 2}};
  for (const auto& c : cases) {
    auto r = resampler_new(c.ratio, c.block);
    ASSERT_TRUE(r);
    std::vector<float> out, buffer(r->output_frames_max());
    for (std::size_t start = 0; start + c.block <= input.size(); start += c.block) {
      auto n = r->process(std::span<const float>(input).subspan(start, c.block), buffer);
      ASSERT_TRUE(n);
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    const auto expected = reference_stream(c.ratio, c.block, input);
    ASSERT_EQ(out.size(), expected.size()) << c.ratio << " / " << c.block;
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float))) << c.ratio << " / " << c.block;
  }
}

}  // namespace
}  // namespace resampler
