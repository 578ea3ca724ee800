#include <pyannote-local/identify.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace pyannote_local {
namespace {

using L = std::vector<std::uint64_t>;
using V = std::vector<std::vector<float>>;

// A unit vector at cosine `c` from the first axis, turned towards axis `other`.
std::vector<float> at_cosine(float c, int other) {
  std::vector<float> v(4, 0.0f);
  v[0] = c;
  v[other] = std::sqrt(1 - c * c);
  return v;
}

struct Run {
  L labels;
  V centroids;
  std::vector<std::optional<SpeakerIdentity>> identities;
};

Run identify(L labels, const V& embeddings, const std::vector<KnownSpeakerVector>& known,
             std::optional<std::uint64_t> num = {}, std::optional<std::uint64_t> min = {}, float threshold = 0.62f) {
  // Centroids as the clustering gives them: the mean of each label's normalised members.
  V centroids(*std::max_element(labels.begin(), labels.end()) + 1, std::vector<float>(4, 0.0f));
  std::vector<float> n(centroids.size(), 0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (int d = 0; d < 4; ++d) centroids[labels[i]][d] += embeddings[i][d];
    ++n[labels[i]];
  }
  for (std::size_t c = 0; c < centroids.size(); ++c)
    for (auto& x : centroids[c]) x /= n[c];
  Run r{labels, centroids, {}};
  r.identities = identify_clusters(r.labels, r.centroids, embeddings, known, num, min, threshold);
  return r;
}

const std::vector<float> kAnn{1, 0, 0, 0};

TEST(IdentifyTest, ClustersOfOnePersonMergeAboveTheFloor) {
  const V e{at_cosine(0.70f, 1), at_cosine(0.66f, 2), at_cosine(0.70f, 1)};
  auto r = identify({0, 1, 0}, e, {{"ann", kAnn}});
  EXPECT_EQ(r.labels, (L{0, 0, 0}));
  ASSERT_EQ(r.centroids.size(), 1u);
  EXPECT_NEAR(r.centroids[0][0], (0.70f + 0.66f + 0.70f) / 3, 1e-6);
  ASSERT_EQ(r.identities.size(), 1u);
  ASSERT_TRUE(r.identities[0]);
  EXPECT_EQ(r.identities[0]->human_id, "ann");

  // With exactly two speakers asked for, nothing merges, and the contest between the two fails the margin.
  r = identify({0, 1, 0}, e, {{"ann", kAnn}}, 2);
  EXPECT_EQ(r.labels, (L{0, 1, 0}));
  EXPECT_EQ(r.identities, (std::vector<std::optional<SpeakerIdentity>>{std::nullopt, std::nullopt}));

  // Three clusters of ann with at least two speakers: only the second joins the first.
  const V three{at_cosine(0.9f, 1), at_cosine(0.8f, 2), at_cosine(0.7f, 3)};
  r = identify({0, 1, 2}, three, {{"ann", kAnn}}, std::nullopt, 2);
  EXPECT_EQ(r.labels, (L{0, 0, 1}));
  EXPECT_EQ(r.centroids.size(), 2u);
}

TEST(IdentifyTest, WhoIsNamed) {
  const V one{at_cosine(0.61f, 1)};
  struct Case {
    const char* what;
    V embeddings;
    std::vector<KnownSpeakerVector> known;
    float threshold;
    std::optional<std::string> expected;
  } cases[] = {
      {"no known speakers", one, {}, 0.62f, std::nullopt},
      {"0.61 is below 0.62", one, {{"ann", kAnn}}, 0.62f, std::nullopt},
      {"a configured 0.5 still needs 0.62", one, {{"ann", kAnn}}, 0.5f, std::nullopt},
      {"the best of a person's vectors", one, {{"ann", {0, 0, 1, 0}}, {"ann", at_cosine(0.61f, 1)}, {"ann", {0, 1, 0, 0}}},
       0.62f, "ann"},
      {"vectors of another length never match", one, {{"ann", {1, 0}}}, 0.0f, std::nullopt},
      {"two persons at the same best: refused", one, {{"ann", at_cosine(0.61f, 1)}, {"bob", at_cosine(0.61f, 1)}}, 0.62f,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = identify({0}, c.embeddings, c.known, std::nullopt, std::nullopt, c.threshold);
    ASSERT_EQ(r.identities.size(), 1u) << c.what;
    EXPECT_EQ(r.identities[0] ? std::optional(r.identities[0]->human_id) : std::nullopt, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pyannote_local
