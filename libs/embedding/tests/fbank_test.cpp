#include <embedding/fbank.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"

namespace embedding {
namespace {

const float kGolden[][kFbankBins] = {
#include "fbank_golden.inc"
};

TEST(FbankTest, MatchesKaldiComplianceFeatures) {
  auto x = testing::golden_signal();
  for (auto& s : x) s *= 32768.0f;
  auto f = compute_fbank(x);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->frames, std::size(kGolden));
  for (std::size_t t = 0; t < f->frames; ++t) {
    for (std::size_t b = 0; b < kFbankBins; ++b) {
      const float want = kGolden[t][b], got = f->values[t * kFbankBins + b];
      EXPECT_LE(std::fabs(got - want), 1e-4f * std::max(1.0f, std::fabs(want))) << "frame " << t << " bin " << b;
    }
  }
}

TEST(FbankTest, WholeFramesOnlyAndSilenceAtTheFloor) {
  struct Case {
    std::size_t samples, frames;
  } cases[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
  for (const auto& c : cases) {
    auto f = compute_fbank(std::vector<float>(c.samples, 0.0f));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frames, c.frames) << c.samples;
    EXPECT_EQ(f->values.size(), c.frames * kFbankBins);
    for (float v : f->values) ASSERT_FLOAT_EQ(v, std::log(std::numeric_limits<float>::epsilon()));
  }
}

}  // namespace
}  // namespace embedding
