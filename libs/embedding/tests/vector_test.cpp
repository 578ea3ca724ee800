#include <embedding/vector.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace embedding {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(VectorTest, NormaliseOnlyFiniteNonZeroNorms) {
  EXPECT_EQ(l2_normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(l2_normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
  EXPECT_EQ(l2_normalize(std::vector<float>{kInf, 1}), (std::vector<float>{kInf, 1}));
  EXPECT_EQ(l2_normalize(std::vector<float>{3e20f, 4e20f}), (std::vector<float>{3e20f, 4e20f}))
      << "the float sum of squares overflows";
  EXPECT_TRUE(l2_normalize(std::vector<float>{}).empty());
}

TEST(VectorTest, CosineSimilarityCases) {
  struct Case {
    std::vector<float> a, b;
    std::optional<float> expected;
  } cases[] = {
      {{1, 0}, {0, 1}, 0.0f},
      {{1, 2}, {2, 4}, 1.0f},
      {{1, 2}, {-1, -2}, -1.0f},
      {{1, 2}, {1, 2, 3}, std::nullopt},
      {{}, {}, std::nullopt},
      {{0, 0}, {1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cosine_similarity(c.a, c.b);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.expected);
      EXPECT_LE(std::fabs(*got), 1.0f) << "clamped";
    }
  }
}

}  // namespace
}  // namespace embedding
