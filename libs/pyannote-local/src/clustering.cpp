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
  // One more entry of the row, entries taken in ascending index: the first minimum wins.
  void consider(std::size_t k, float v) {
    if (v < distance) {
      others = distance;
      index = k;
      distance = v;
    } else if (v < others) {
      others = v;
    }
  }
  // The same in any order of entries: the lowest index among the minima wins, `others` is the second
  // smallest entry (counted with repeats), as the ascending scan leaves them.
  void consider_unordered(std::size_t k, float v) {
    if (v < distance || (v == distance && distance < kInf && k < index)) {
      others = distance;
      index = k;
      distance = v;
    } else if (v < others) {
      others = v;
    }
  }
};

std::uint64_t unsigned_of(float v) {
  if (std::isnan(v) || v < 0) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Eight lanes of single precision: one AVX register, or two SSE registers on the baseline processor.
// Only ever passed between inlined functions, so the warning about its calling convention is moot.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Lanes load_lanes(const float* p) {
  Lanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline float finish_distance(Lanes part, const float* a, const float* b, std::size_t from, std::size_t len) {
  for (std::size_t i = from; i < len; ++i) {
    const float d = a[i] - b[i];
    part[0] += d * d;
  }
  const float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
  return std::sqrt(sum);
}

// Distances of `a` to `Rows` rows at once, so that their independent sums keep the processor busy
// instead of waiting on one chain of additions. While they are summed, the rows of the next group
// (`ahead`) are fetched: the rows lie scattered in a large table.
template <std::size_t Rows>
[[gnu::always_inline]] inline void distance_rows(const float* a, const float* const* b, const float* const* ahead,
                                                 std::size_t len, float* out) {
  const std::size_t whole = len - len % 8;
  Lanes part[Rows] = {};
  for (std::size_t i = 0; i < whole; i += 8) {
    if (i % 16 == 0) {
#pragma GCC unroll 8
      for (std::size_t r = 0; r < Rows; ++r) __builtin_prefetch(ahead[r] + i);
    }
    const Lanes x = load_lanes(a + i);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < Rows; ++r) {
      const Lanes d = x - load_lanes(b[r] + i);
      part[r] += d * d;
    }
  }
#pragma GCC unroll 8
  for (std::size_t r = 0; r < Rows; ++r) out[r] = finish_distance(part[r], a, b[r], whole, len);
}

// The distances of `a` to the rows `base + stride * index[t]`, each over `len` values: eight partial sums
// (lane l sums the squared differences of values l, l + 8, ...; the tail goes to lane 0), added in one
// fixed order, so every distance is the same whichever way and on whichever processor it is computed.
template <std::size_t Rows>
[[gnu::always_inline]] inline void distances_in_groups(const float* a, const float* base, std::size_t stride,
                                                       const std::size_t* index, std::size_t count, std::size_t len,
                                                       float* out) {
  const float* b[Rows];
  const float* ahead[Rows];
  std::size_t t = 0;
  for (; t + Rows <= count; t += Rows) {
    const std::size_t next = t + 2 * Rows <= count ? t + Rows : t;
#pragma GCC unroll 8
    for (std::size_t r = 0; r < Rows; ++r) {
      b[r] = base + stride * index[t + r];
      ahead[r] = base + stride * index[next + r];
    }
    distance_rows<Rows>(a, b, ahead, len, out + t);
  }
  for (; t < count; ++t) {
    b[0] = base + stride * index[t];
    distance_rows<1>(a, b, b, len, out + t);
  }
}

// Built for AVX2 and for the baseline processor, chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void distances_to(const float* a, const float* base, std::size_t stride,
                                                                     const std::size_t* index, std::size_t count,
                                                                     std::size_t len, float* out) {
  distances_in_groups<4>(a, base, stride, index, count, len, out);
}

// The vectors one row each, `stride` floats apart, with the length of each row's own values.
struct VectorTable {
  std::size_t stride = 0;
  std::vector<float> values;
  std::vector<std::size_t> len;
  float* row(std::size_t i) { return values.data() + stride * i; }
};

}  // namespace

float vector_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t zero = 0;
  float out = 0;
  distances_to(a.data(), b.data(), 0, &zero, 1, std::min(a.size(), b.size()), &out);
  return out;
}

std::vector<MergeStep> centroid_linkage(Vectors vectors) {
  const std::size_t n = vectors.size();
  if (n < 2) return {};
  // Sums and centroids of the clusters in two contiguous tables, a row per vector; rows of other
  // lengths than the first keep their own (distances take the common length, a centroid at most the
  // first vector's).
  VectorTable sums, centroids;
  std::size_t widest = 0;
  for (const auto& v : vectors) widest = std::max(widest, v.size());
  sums.stride = centroids.stride = widest;
  sums.values.assign(n * widest, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = embedding::l2_normalize(vectors[i]);
    std::copy(unit.begin(), unit.end(), sums.row(i));
    sums.len.push_back(unit.size());
  }
  centroids.values = sums.values;
  centroids.len = sums.len;
  const std::size_t dim = sums.len[0];
  const bool uniform = std::all_of(sums.len.begin(), sums.len.end(), [&](std::size_t l) { return l == dim; });
  std::vector<std::uint64_t> counts(n, 1);

  // The active clusters in ascending order, so that scans skip the merged ones.
  std::vector<std::size_t> alive(n);
  for (std::size_t i = 0; i < n; ++i) alive[i] = i;
  std::vector<float> found(n);
  // out[t] = distance of cluster i's centroid to that of index[t], t < count.
  auto distances = [&](std::size_t i, const std::size_t* index, std::size_t count, float* out) {
    if (uniform) return distances_to(centroids.row(i), centroids.values.data(), centroids.stride, index, count, dim, out);
    const std::size_t first = 0;
    for (std::size_t t = 0; t < count; ++t) {
      distances_to(centroids.row(i), centroids.row(index[t]), 0, &first, 1,
                   std::min(centroids.len[i], centroids.len[index[t]]), &out[t]);
    }
  };

  // All pairs, a block of columns at a time, so that the block's rows stay in the cache while every
  // row above them is compared with them.
  // Each row's nearest neighbour is taken on the way: a row meets its entries in ascending index, as a
  // scan of the row would.
  CondensedMatrix d(n);
  std::vector<Neighbour> nn(n);
  constexpr std::size_t kBlock = 32;
  for (std::size_t from = 1; from < n; from += kBlock) {
    const std::size_t to = std::min(n, from + kBlock);
    for (std::size_t i = 0; i + 1 < to; ++i) {
      const std::size_t first = std::max(from, i + 1);
      distances(i, &alive[first], to - first, found.data());
      float* row = &d.at(i, first);
      for (std::size_t j = first; j < to; ++j) {
        const float v = std::fabs(found[j - first]);
        row[j - first] = v;
        nn[i].consider(j, v);
        nn[j].consider(i, v);
      }
    }
  }
  // A merge computes an entry of the merged cluster only where a decision needs it. Elsewhere the entry
  // holds a lower bound of the distance it would have, by the triangle inequality from the entry of
  // whichever merged cluster moved less and how far its centroid moved, widened by the rounding of the
  // sums (the relative error of a distance of `dim` values is below (dim / 8 + 8) 2^-25; the margin is
  // four times that). Such an entry is stored as minus its bound: computed distances are never negative
  // (stored as their absolute value, so that a NaN is too). Every decision that a bound cannot settle
  // computes the entry, so the merges are those of the plain algorithm. Rows of other lengths take no
  // bounds.
  const bool bounded = uniform;
  const double eps = (static_cast<double>(dim) / 8 + 16) * 0x1p-23, eta = 1e-18;
  // An entry's bound is its absolute value (a NaN tells nothing: it fails every comparison).
  auto bound_of = [](float entry) { return std::fabs(entry); };
  // A bound after the cluster moved by at most `reach`: (bound / (1 + eps) - eta - reach) (1 - eps) - eta,
  // as entry * scale - shift in single precision with the scale rounded down by more than the two
  // roundings of the product and the difference can add.
  const float scale = static_cast<float>((1 - eps) / (1 + eps) * (1 - 0x1p-20));
  // The row's nearest neighbour, computing only the bounded entries that could be among its two
  // smallest.
  std::vector<std::size_t> pending;
  std::vector<float> computed(n);
  auto rescan = [&](std::size_t i) {
    Neighbour best;
    for (const std::size_t k : alive) {
      if (k == i) continue;
      const float entry = d.at(i, k);
      if (!std::signbit(entry)) best.consider_unordered(k, entry);
    }
    pending.clear();
    for (const std::size_t k : alive) {
      if (k == i) continue;
      const float entry = d.at(i, k);
      if (std::signbit(entry) && !(bound_of(entry) > best.others)) pending.push_back(k);
    }
    distances(i, pending.data(), pending.size(), computed.data());
    for (std::size_t t = 0; t < pending.size(); ++t) {
      const float v = std::fabs(computed[t]);
      d.at(i, pending[t]) = v;
      best.consider_unordered(pending[t], v);
    }
    nn[i] = best;
  };

  std::vector<MergeStep> steps;
  std::vector<float> before(dim), bound(n), value(n);
  std::vector<std::uint8_t> known(n);
  std::vector<std::size_t> asked, asked_at;
  for (std::size_t step = 0; step + 1 < n; ++step) {
    std::size_t pick = kNone;
    for (const std::size_t i : alive) {
      if (nn[i].index == kNone || !std::isfinite(nn[i].distance)) continue;
      if (pick == kNone || nn[i].distance < nn[pick].distance) pick = i;
    }
    if (pick == kNone) break;
    const std::size_t a = std::min(pick, nn[pick].index), b = std::max(pick, nn[pick].index);
    steps.push_back({a, b, nn[pick].distance});

    const std::size_t common = std::min(sums.len[a], sums.len[b]);
    float* sa = sums.row(a);
    const float* sb = sums.row(b);
    float* ca = centroids.row(a);
    std::copy(ca, ca + std::min(dim, centroids.len[a]), before.begin());
    for (std::size_t e = 0; e < common; ++e) sa[e] += sb[e];
    counts[a] += counts[b];
    alive.erase(std::lower_bound(alive.begin(), alive.end(), b));
    const std::size_t len = std::min(dim, sums.len[a]);
    for (std::size_t e = 0; e < len; ++e) ca[e] = sa[e] / static_cast<float>(counts[a]);
    centroids.len[a] = len;
    const std::size_t own = static_cast<std::size_t>(std::lower_bound(alive.begin(), alive.end(), a) - alive.begin());
    bool bounded_now = bounded;

    // How far the centroid of a or of b (whichever moved less, usually the larger) is from the merged
    // one, at most: the bounds come from that cluster's entries.
    float shift = 0;
    std::size_t source = a;
    if (bounded) {
      const std::size_t zero = 0;
      float moved[2];
      distances_to(ca, before.data(), 0, &zero, 1, dim, &moved[0]);
      distances_to(ca, centroids.row(b), 0, &zero, 1, dim, &moved[1]);
      source = moved[1] < moved[0] ? b : a;
      const double reach = (std::min(moved[0], moved[1]) + eta) / (1 - eps);
      shift = static_cast<float>(((eta + reach) * (1 - eps) + eta) * (1 + 0x1p-20));
      if (!(shift >= 0) || !std::isfinite(shift)) bounded_now = false;
    }
    // Bounds of the merged cluster's entries, and those the neighbour table needs computed: a row keeps
    // its neighbour unless the entry may lie at or below it, and a row that lost its neighbour to the
    // merge is spared a rescan only by an entry below all its others.
    asked.clear();
    asked_at.clear();
    constexpr std::size_t kAhead = 16;  // entries below the diagonal lie a row apart: fetched ahead
    for (std::size_t t = 0; t < alive.size(); ++t) {
      if (t + kAhead < alive.size() && alive[t + kAhead] != source) __builtin_prefetch(&d.at(source, alive[t + kAhead]));
      if (t == own) continue;
      const std::size_t j = alive[t];
      const float low = bounded_now ? bound_of(d.at(source, j)) * scale - shift : 0.0f;
      bound[t] = low > 0 ? low : 0.0f;
      known[t] = 0;
      const auto& row = nn[j];
      const bool lost = row.index == a || row.index == b;
      if (lost ? bound[t] < row.others : !(bound[t] > row.distance)) {
        asked.push_back(j);
        asked_at.push_back(t);
      }
    }
    auto compute_asked = [&] {
      distances(a, asked.data(), asked.size(), computed.data());
      for (std::size_t u = 0; u < asked.size(); ++u) {
        value[asked_at[u]] = std::fabs(computed[u]);
        known[asked_at[u]] = 1;
      }
    };
    compute_asked();
    // The merged cluster's own neighbour: the computed entries, then the bounded ones that may beat them.
    Neighbour merged;
    for (std::size_t t = 0; t < alive.size(); ++t) {
      if (t != own && known[t]) merged.consider_unordered(alive[t], value[t]);
    }
    asked.clear();
    asked_at.clear();
    for (std::size_t t = 0; t < alive.size(); ++t) {
      if (t != own && !known[t] && !(bound[t] > merged.others)) {
        asked.push_back(alive[t]);
        asked_at.push_back(t);
      }
    }
    compute_asked();
    for (const std::size_t t : asked_at) merged.consider_unordered(alive[t], value[t]);
    nn[a] = merged;
    for (std::size_t t = 0; t < alive.size(); ++t) {
      if (t != own) d.at(a, alive[t]) = known[t] ? value[t] : -bound[t];
    }

    for (std::size_t t = 0; t < alive.size(); ++t) {
      if (t == own) continue;
      const std::size_t j = alive[t];
      auto& row = nn[j];
      const bool lost = row.index == a || row.index == b;
      if (!known[t]) {
        // Not below the kept neighbour (the bound exceeds it), or not below the others of a row that lost
        // its neighbour.
        if (!lost) row.others = std::min(row.others, bound[t]);
        else rescan(j);
        continue;
      }
      const float v = value[t];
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
