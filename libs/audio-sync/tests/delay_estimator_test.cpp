#include "audio-sync/delay_estimator.hpp"


#include <audio-test/signals.hpp>
#include <gtest/gtest.h>

namespace audio_sync {
namespace {

using audio_test::noise;

// `source` shifted: observed[i] = gain × source[i − delay] (zeros outside).
std::vector<float> shifted(const std::vector<float>& source, std::int64_t delay, float gain = 1.0f) {
  std::vector<float> out(source.size(), 0.0f);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(source.size()); ++i) {
    const auto j = i - delay;
    if (j >= 0 && j < static_cast<std::int64_t>(source.size())) out[static_cast<std::size_t>(i)] = gain * source[static_cast<std::size_t>(j)];
  }
  return out;
}

TEST(DelayEstimator, FindsKnownLagsInNoise) {
  DelayEstimator estimator(4096, 960);
  EXPECT_EQ(estimator.transform_length(), 8192u);
  const auto reference = noise(4096, 7);
  struct Case {
    std::int64_t delay;
    float gain;
  };
  for (const auto& c : {Case{0, 1.0f}, Case{37, 1.0f}, Case{-37, 1.0f}, Case{37, -0.5f}, Case{900, 0.8f}}) {
    // The echo plus unrelated noise at the microphone.
    auto observed = shifted(reference, c.delay, c.gain);
    const auto other = noise(4096, 99);
    for (std::size_t i = 0; i < observed.size(); ++i) observed[i] += 0.3f * other[i];
    auto estimate = estimator.estimate(reference, observed);
    ASSERT_TRUE(estimate) << c.delay;
    EXPECT_EQ(estimate->lag, c.delay);
    EXPECT_GT(estimate->peak_ratio, 10.0f);
    EXPECT_GT(estimate->distinctiveness, 1.5f);
  }
}

TEST(DelayEstimator, NoEstimateWithoutSignalOrWithAnotherLength) {
  DelayEstimator estimator(256, 100);
  const std::vector<float> zeros(256, 0.0f), constant(256, 0.5f);
  EXPECT_FALSE(estimator.estimate(zeros, zeros));
  EXPECT_FALSE(estimator.estimate(constant, constant));  // nothing left after the mean is removed
  const auto a = noise(256, 1);
  EXPECT_FALSE(estimator.estimate(a, noise(255, 2)));
  EXPECT_TRUE(estimator.estimate(a, a));
}

TEST(DelayEstimator, ASecondCopyCloseToTheFirstDoesNotLowerDistinctiveness) {
  DelayEstimator estimator(4096, 960);
  const auto reference = noise(4096, 3);
  auto one = shifted(reference, 100);
  auto two = one;
  const auto near = shifted(reference, 102, 0.6f);
  for (std::size_t i = 0; i < two.size(); ++i) two[i] += near[i];
  const auto single = estimator.estimate(reference, one);
  const auto doubled = estimator.estimate(reference, two);
  ASSERT_TRUE(single && doubled);
  EXPECT_EQ(doubled->lag, 100);
  EXPECT_GT(doubled->distinctiveness, 5.0f);
}

}  // namespace
}  // namespace audio_sync
