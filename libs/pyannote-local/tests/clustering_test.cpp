#include <pyannote-local/clustering.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <embedding/vector.hpp>

namespace pyannote_local {
namespace {

using V = std::vector<std::vector<float>>;
using L = std::vector<std::uint64_t>;

TEST(ClusteringTest, LinkageMergesIdenticalVectorsFirstAndUsesCentroidDistances) {
  const V v{{2, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  auto steps = centroid_linkage(v);
  // 0 and 2 normalise to the same vector; the zero vector stays unnormalised, at distance 1 of both others.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], (MergeStep{0, 2, 0.0f}));
  EXPECT_EQ(steps[1].first, 0u);
  EXPECT_EQ(steps[1].second, 3u) << "distance 1 to {1,0,0} beats sqrt 2 to {0,1,0}; lowest index wins the tie with 1-3";
  EXPECT_FLOAT_EQ(steps[1].distance, 1.0f);
  // Centroid of {1,0,0},{1,0,0},{0,0,0} = {2/3,0,0}, against {0,1,0}.
  EXPECT_EQ(steps[2].first, 0u);
  EXPECT_EQ(steps[2].second, 1u);
  EXPECT_FLOAT_EQ(steps[2].distance, std::sqrt(4.0f / 9 + 1));
  EXPECT_TRUE(centroid_linkage(V{{1, 0}}).empty());
}

// The linkage as the algorithm states it, with a dense matrix and a rescan of every row whose neighbour
// merged: the fast version must give the same merge list.
std::vector<MergeStep> reference_linkage(const V& vectors) {
  const std::size_t n = vectors.size();
  V sums;
  for (const auto& v : vectors) sums.push_back(embedding::l2_normalize(v));
  std::vector<float> counts(n, 1);
  std::vector<bool> active(n, true);
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<float>> d(n, std::vector<float>(n, inf));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) d[i][j] = d[j][i] = vector_distance(sums[i], sums[j]);
  std::vector<std::pair<std::size_t, float>> nn(n);
  auto rescan = [&](std::size_t i) {
    nn[i] = {n, inf};
    for (std::size_t k = 0; k < n; ++k)
      if (k != i && active[k] && d[i][k] < nn[i].second) nn[i] = {k, d[i][k]};
  };
  for (std::size_t i = 0; i < n; ++i) rescan(i);
  auto centroid = [&](std::size_t i) {
    std::vector<float> c(sums[i]);
    for (auto& x : c) x /= counts[i];
    return c;
  };
  std::vector<MergeStep> steps;
  for (std::size_t s = 0; s + 1 < n; ++s) {
    std::size_t pick = n;
    for (std::size_t i = 0; i < n; ++i)
      if (active[i] && nn[i].first < n && std::isfinite(nn[i].second) && (pick == n || nn[i].second < nn[pick].second)) pick = i;
    if (pick == n) break;
    const std::size_t a = std::min(pick, nn[pick].first), b = std::max(pick, nn[pick].first);
    steps.push_back({a, b, nn[pick].second});
    for (std::size_t e = 0; e < sums[a].size(); ++e) sums[a][e] += sums[b][e];
    counts[a] += counts[b];
    active[b] = false;
    for (std::size_t j = 0; j < n; ++j)
      if (j != a && active[j]) d[a][j] = d[j][a] = vector_distance(centroid(a), centroid(j));
    for (std::size_t j = 0; j < n; ++j) {
      if (!active[j]) continue;
      if (j == a || nn[j].first == a || nn[j].first == b) rescan(j);
      else if (d[a][j] < nn[j].second) nn[j] = {a, d[a][j]};
    }
  }
  return steps;
}

TEST(ClusteringTest, LinkageMatchesTheStraightforwardAlgorithm) {
  // Distinct voices (most entries then left bounded, not computed) and a single blur (near ties).
  struct Case {
    unsigned seed;
    std::size_t voices, dim;
    float noise;
  } cases[] = {{1, 5, 16, 0.25f}, {2, 5, 16, 0.25f}, {3, 5, 16, 0.25f}, {4, 8, 64, 0.1f}, {5, 1, 24, 1.0f}};
  for (const auto& c : cases) {
    std::mt19937 rng(c.seed);
    std::normal_distribution<float> normal(0, 1);
    V voices(c.voices, std::vector<float>(c.dim));
    for (auto& v : voices) v = embedding::l2_normalize([&] { for (auto& x : v) x = normal(rng); return v; }());
    V vectors(300, std::vector<float>(c.dim));
    for (std::size_t i = 0; i < vectors.size(); ++i)
      for (std::size_t e = 0; e < c.dim; ++e) vectors[i][e] = voices[i % c.voices][e] + normal(rng) * c.noise;
    for (std::size_t i = 0; i + 7 < vectors.size(); i += 23) vectors[i + 7] = vectors[i];  // ties
    EXPECT_EQ(centroid_linkage(vectors), reference_linkage(vectors)) << "seed " << c.seed;
  }
}

TEST(ClusteringTest, CutNumbersClustersByFirstAppearance) {
  const std::vector<MergeStep> steps{{2, 3, 0.1f}, {0, 2, 0.2f}, {0, 1, 0.3f}};
  EXPECT_EQ(cut_merge_steps(4, steps, 0), (L{0, 1, 2, 3}));
  EXPECT_EQ(cut_merge_steps(4, steps, 1), (L{0, 1, 2, 2}));
  EXPECT_EQ(cut_merge_steps(4, steps, 2), (L{0, 1, 0, 0}));
  EXPECT_EQ(cut_merge_steps(4, steps, 9), (L{0, 0, 0, 0}));
  EXPECT_EQ(cluster_sizes(L{0, 1, 0, 0}), (L{3, 1}));
  EXPECT_TRUE(cluster_sizes(L{}).empty());
}

TEST(ClusteringTest, CentroidsAndNearestCentroid) {
  const V v{{3, 4}, {0, 2}, {5, 0}};
  auto c = cluster_centroids(v, L{1, 1, 3});
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0], (std::vector<float>{0, 0})) << "a label without members keeps a zero vector";
  EXPECT_FLOAT_EQ(c[1][0], 0.3f);
  EXPECT_FLOAT_EQ(c[1][1], 0.9f);
  EXPECT_EQ(c[3], (std::vector<float>{1, 0}));
  EXPECT_TRUE(cluster_centroids(v, L{}).empty());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(nearest_centroid(std::vector<float>{1, 0}, V{}), std::nullopt);
  EXPECT_EQ(nearest_centroid(std::vector<float>{10, 0}, V{{nan, 0}, {0, 1}, {1, 0}, {1, 0}}), 2u)
      << "normalised first; NaN ranks last; the earliest of equal distances";
}

// Vectors along the axes with a small tilt: three well-separated groups of three.
V groups() {
  return {{1, 0.01f, 0}, {1, 0, 0.01f}, {1, 0.02f, 0}, {0.01f, 1, 0}, {0, 1, 0.02f}, {0.02f, 1, 0},
          {-1, 0.01f, 0}, {-1, 0, 0.01f}, {-1, 0.02f, 0}};
}

TEST(ClusteringTest, CoreClusteringCases) {
  const V small{{1, 0, 1.5f}, {0, 1, 1.5f}};
  V with_small = groups();
  with_small.resize(6);
  with_small.insert(with_small.end(), small.begin(), small.end());
  struct Case {
    const char* what;
    V vectors;
    float threshold;
    std::uint64_t min_size;
    SpeakerBounds bounds;
    L expected;
  } cases[] = {
      {"no vector", {}, 0.5f, 1, {}, {}},
      {"one vector, minimum size 2", {{1, 2}}, 0.5f, 2, {}, {0}},
      {"fewer vectors than the minimum size", groups(), 0.5f, 10, {}, L(9, 0)},
      {"three groups at the threshold", groups(), 0.5f, 2, {}, {0, 0, 0, 1, 1, 1, 2, 2, 2}},
      {"exactly two speakers: the next merge", groups(), 0.5f, 2, {2, 2}, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
      {"at least four: no cut reaches it, the closest count", groups(), 0.5f, 2, {4, std::nullopt},
       {0, 0, 0, 1, 1, 1, 2, 2, 2}},
      {"small cluster members go each to their own nearest large cluster", with_small, 0.8f, 3, {},
       {0, 0, 0, 1, 1, 1, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(agglomerative_cluster(c.vectors, c.threshold, c.min_size, c.bounds), c.expected) << c.what;
}

TEST(ClusteringTest, SpeakerBounds) {
  struct Case {
    std::optional<std::uint64_t> num, min, max;
    std::uint64_t lower;
    std::optional<std::uint64_t> upper;
  } cases[] = {
      {3, 1, 1, 3, 3}, {0, {}, {}, 1, 1}, {{}, {}, {}, 1, {}}, {{}, 0, {}, 1, {}}, {{}, 4, 2, 4, 4}, {{}, {}, 5, 1, 5},
  };
  for (const auto& c : cases) {
    auto b = speaker_bounds(c.num, c.min, c.max);
    EXPECT_EQ(b.lower, c.lower);
    EXPECT_EQ(b.upper, c.upper);
  }
}

TEST(ClusteringTest, CleanEmbeddingsShapeTheClustersOthersJoinTheNearest) {
  auto g = groups();
  std::vector<WindowEmbedding> e;
  for (std::size_t i = 0; i < 6; ++i) e.push_back({g[i], i, 0, true});
  e.push_back({{-1, 0, 0}, 6, 1, false});   // far from both: joins the nearer (distance sqrt 2 against 2)
  e.push_back({{0.1f, 1, 0}, 7, 1, false});
  // 12 s at 2 s steps: clusters need 6 members, so with 3 per group nothing is large...
  auto r = cluster_window_embeddings(e, 0.5f, 12.0f, 32000, {});
  EXPECT_EQ(r.labels, (L{0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(r.centroids.size(), 1u);
  // ... at 4 s steps, 3 members are enough; the non-clean ones never shape the clusters.
  r = cluster_window_embeddings(e, 0.5f, 12.0f, 64000, {});
  EXPECT_EQ(r.labels, (L{0, 0, 0, 1, 1, 1, 1, 1}));
  ASSERT_EQ(r.centroids.size(), 2u);
  const auto clean_centroid = r.centroids[1];
  EXPECT_GT(clean_centroid[1], 0.99f) << "the -1 vector did not pull the second centroid";

  for (auto& x : e) x.clean = false;  // none clean: all are clustered, and the centroids move
  r = cluster_window_embeddings(e, 0.5f, 12.0f, 64000, {});
  EXPECT_EQ(r.labels, (L{0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_LT(r.centroids[1][1], 0.9f);
}

}  // namespace
}  // namespace pyannote_local
