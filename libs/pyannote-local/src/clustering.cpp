#include <pyannote-local/clustering.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <embedding/vector.hpp>

namespace pyannote_local {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The distances of all pairs i < j, row after row.
class CondensedMatrix {
 public:
  explicit CondensedMatrix(std::size_t n) : row_(n), values_(n * (n - 1) / 2, kInf) {
    // Row i's pair (i, j) sits at row_[i] + j.
    for (std::size_t i = 0; i < n; ++i) row_[i] = i * n - i * (i + 1) / 2 - i - 1;
  }
  float& at(std::size_t i, std::size_t j) {
    if (i > j) std::swap(i, j);
    return values_[row_[i] + j];
  }

 private:
  std::vector<std::size_t> row_;
  std::vector<float> values_;
};

struct Neighbour {
  std::size_t index = kNone;
  float distance = kInf;
  // At most the distance to any other active cluster of the row (exact after a rescan, lowered as
  // entries fall): a changed entry below it is the row's one minimum, so no rescan is needed.
  float others = kInf;
};

std::uint64_t unsigned_of(float v) {
  if (std::isnan(v) || v < 0) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

float vector_distance(std::span<const float> a, std::span<const float> b) {
  // Eight partial sums, so that the loop over 256 values vectorises; fixed order, so results repeat.
  const std::size_t n = std::min(a.size(), b.size());
  float part[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t l = 0; l < 8; ++l) {
      const float d = a[i + l] - b[i + l];
      part[l] += d * d;
    }
  }
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    part[0] += d * d;
  }
  const float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
  return std::sqrt(sum);
}

std::vector<MergeStep> centroid_linkage(Vectors vectors) {
  const std::size_t n = vectors.size();
  if (n < 2) return {};
  std::vector<std::vector<float>> sums, centroids;
  for (const auto& v : vectors) sums.push_back(embedding::l2_normalize(v));
  centroids = sums;
  const std::size_t dim = sums[0].size();
  std::vector<std::uint64_t> counts(n, 1);

  CondensedMatrix d(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) d.at(i, j) = vector_distance(sums[i], sums[j]);

  // The active clusters in ascending order, so that scans skip the merged ones.
  std::vector<std::size_t> alive(n);
  for (std::size_t i = 0; i < n; ++i) alive[i] = i;
  std::vector<Neighbour> nn(n);
  auto rescan = [&](std::size_t i) {
    Neighbour best;
    for (const std::size_t k : alive) {
      if (k == i) continue;
      const float v = d.at(i, k);
      if (v < best.distance) {
        best.others = best.distance;
        best.index = k;
        best.distance = v;
      } else if (v < best.others) {
        best.others = v;
      }
    }
    nn[i] = best;
  };
  for (std::size_t i = 0; i < n; ++i) rescan(i);

  std::vector<MergeStep> steps;
  for (std::size_t step = 0; step + 1 < n; ++step) {
    std::size_t pick = kNone;
    for (const std::size_t i : alive) {
      if (nn[i].index == kNone || !std::isfinite(nn[i].distance)) continue;
      if (pick == kNone || nn[i].distance < nn[pick].distance) pick = i;
    }
    if (pick == kNone) break;
    const std::size_t a = std::min(pick, nn[pick].index), b = std::max(pick, nn[pick].index);
    steps.push_back({a, b, nn[pick].distance});

    const std::size_t common = std::min(sums[a].size(), sums[b].size());
    for (std::size_t e = 0; e < common; ++e) sums[a][e] += sums[b][e];
    counts[a] += counts[b];
    sums[b] = {};
    centroids[b] = {};
    alive.erase(std::lower_bound(alive.begin(), alive.end(), b));
    const std::size_t len = std::min(dim, sums[a].size());
    centroids[a].assign(len, 0.0f);
    for (std::size_t e = 0; e < len; ++e) centroids[a][e] = sums[a][e] / static_cast<float>(counts[a]);
    for (const std::size_t j : alive) {
      if (j != a) d.at(a, j) = vector_distance(centroids[a], centroids[j]);
    }
    for (const std::size_t j : alive) {
      if (j == a) {
        rescan(j);
        continue;
      }
      const float v = d.at(a, j);
      auto& row = nn[j];
      const bool lost = row.index == a || row.index == b;
      if (v < row.distance) {
        // Closer than the row's old minimum, which every other entry still reaches or exceeds: a
        // rescan would find a, so it is skipped.
        if (!lost) row.others = std::min(row.others, row.distance);
        row.index = a;
        row.distance = v;
      } else if (!lost) {
        row.others = std::min(row.others, v);
      } else if (v < row.others) {
        // The row's neighbour moved away (or was absorbed) but stays below every other entry.
        row.index = a;
        row.distance = v;
      } else {
        rescan(j);
      }
    }
  }
  return steps;
}

std::vector<std::uint64_t> cut_merge_steps(std::uint64_t count, std::span<const MergeStep> steps, std::uint64_t k) {
  std::vector<std::uint64_t> parent(count);
  for (std::uint64_t i = 0; i < count; ++i) parent[i] = i;
  auto root = [&](std::uint64_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (std::uint64_t s = 0; s < std::min<std::uint64_t>(k, steps.size()); ++s) {
    if (steps[s].first >= count || steps[s].second >= count) continue;
    const auto a = root(steps[s].first), b = root(steps[s].second);
    if (a != b) parent[b] = a;
  }
  std::vector<std::uint64_t> number(count, std::numeric_limits<std::uint64_t>::max()), labels(count);
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto r = root(i);
    if (number[r] == std::numeric_limits<std::uint64_t>::max()) number[r] = next++;
    labels[i] = number[r];
  }
  return labels;
}

std::vector<std::uint64_t> cluster_sizes(std::span<const std::uint64_t> labels) {
  if (labels.empty()) return {};
  std::vector<std::uint64_t> sizes(*std::max_element(labels.begin(), labels.end()) + 1, 0);
  for (auto l : labels) ++sizes[l];
  return sizes;
}

std::vector<std::vector<float>> cluster_centroids(Vectors vectors, std::span<const std::uint64_t> labels) {
  if (labels.empty()) return {};
  const std::size_t count = *std::max_element(labels.begin(), labels.end()) + 1;
  const std::size_t dim = vectors.empty() ? 0 : vectors[0].size();
  std::vector<std::vector<float>> centroids(count, std::vector<float>(dim, 0.0f));
  std::vector<std::uint64_t> members(count, 0);
  for (std::size_t h = 0; h < std::min(labels.size(), vectors.size()); ++h) {
    const auto v = embedding::l2_normalize(vectors[h]);
    auto& c = centroids[labels[h]];
    for (std::size_t e = 0; e < std::min(c.size(), v.size()); ++e) c[e] += v[e];
    ++members[labels[h]];
  }
  for (std::size_t l = 0; l < count; ++l) {
    if (members[l] == 0) continue;
    for (auto& x : centroids[l]) x /= static_cast<float>(members[l]);
  }
  return centroids;
}

std::optional<std::size_t> nearest_centroid(std::span<const float> vector, Vectors centroids) {
  if (centroids.empty()) return std::nullopt;
  const auto v = embedding::l2_normalize(vector);
  std::size_t best = 0;
  float best_distance = vector_distance(v, centroids[0]);
  for (std::size_t i = 1; i < centroids.size(); ++i) {
    const float d = vector_distance(v, centroids[i]);
    if (total_order_less(d, best_distance)) best = i, best_distance = d;
  }
  return best;
}

std::vector<std::uint64_t> agglomerative_cluster(Vectors vectors, float threshold, std::uint64_t min_cluster_size,
                                                 const SpeakerBounds& bounds) {
  const std::uint64_t n = vectors.size();
  if (n == 0) return {};
  const auto steps = centroid_linkage(vectors);
  std::uint64_t k0 = 0;
  while (k0 < steps.size() && !(threshold < steps[k0].distance)) ++k0;

  auto large = [&](std::uint64_t k) {
    const auto sizes = cluster_sizes(cut_merge_steps(n, steps, k));
    return static_cast<std::uint64_t>(std::count_if(sizes.begin(), sizes.end(), [&](auto s) { return s >= min_cluster_size; }));
  };
  std::uint64_t k = k0, m = large(k0);
  const std::uint64_t upper = bounds.upper.value_or(std::numeric_limits<std::uint64_t>::max());
  if (m < bounds.lower || m > upper) {
    const std::uint64_t target = std::clamp(m, bounds.lower, upper);
    auto gap = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : y - x; };
    std::pair<std::uint64_t, std::uint64_t> best{std::numeric_limits<std::uint64_t>::max(), 0};
    for (std::uint64_t c = 0; c <= steps.size(); ++c) {
      const auto mc = large(c);
      const std::pair<std::uint64_t, std::uint64_t> score{gap(mc, target), gap(c, k0)};
      if (score < best) best = score, k = c, m = mc;
    }
  }
  auto labels = cut_merge_steps(n, steps, k);
  if (m == 0) return std::vector<std::uint64_t>(n, 0);

  const auto sizes = cluster_sizes(labels);
  const auto centroids = cluster_centroids(vectors, labels);
  std::vector<std::uint64_t> position(sizes.size(), std::numeric_limits<std::uint64_t>::max());
  std::vector<std::vector<float>> large_centroids;
  for (std::uint64_t l = 0; l < sizes.size(); ++l) {
    if (sizes[l] < min_cluster_size) continue;
    position[l] = large_centroids.size();
    large_centroids.push_back(centroids[l]);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (position[labels[i]] != std::numeric_limits<std::uint64_t>::max()) labels[i] = position[labels[i]];
    else labels[i] = *nearest_centroid(vectors[i], large_centroids);
  }
  return labels;
}

ClusteringResult cluster_window_embeddings(std::span<const WindowEmbedding> embeddings, float clustering_threshold,
                                           float min_cluster_seconds, std::uint64_t step_samples,
                                           const SpeakerBounds& bounds) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < embeddings.size(); ++i)
    if (embeddings[i].clean) chosen.push_back(i);
  if (chosen.empty()) {
    for (std::size_t i = 0; i < embeddings.size(); ++i) chosen.push_back(i);
  }
  const float step_seconds = std::max(static_cast<float>(step_samples) / 16000.0f, 0x1p-23f);
  const std::uint64_t min_size = std::max<std::uint64_t>(unsigned_of(std::ceil(min_cluster_seconds / step_seconds)), 1);

  std::vector<std::vector<float>> vectors;
  for (auto i : chosen) vectors.push_back(embeddings[i].embedding);
  const auto chosen_labels = agglomerative_cluster(vectors, clustering_threshold, min_size, bounds);

  ClusteringResult result;
  result.centroids = cluster_centroids(vectors, chosen_labels);
  result.labels.assign(embeddings.size(), std::numeric_limits<std::uint64_t>::max());
  for (std::size_t c = 0; c < chosen.size(); ++c) result.labels[chosen[c]] = chosen_labels[c];
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (result.labels[i] != std::numeric_limits<std::uint64_t>::max()) continue;
    result.labels[i] = nearest_centroid(embeddings[i].embedding, result.centroids).value_or(0);
  }
  return result;
}

}  // namespace pyannote_local
