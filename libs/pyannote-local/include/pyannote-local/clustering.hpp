#pragma once
// Which window embeddings belong to one person: centroid-linkage agglomerative clustering of
// unit-normalised vectors (Euclidean distance between the means of the members), cut at a distance
// threshold, moved to meet speaker-count bounds, small clusters absorbed member by member into the
// nearest large one. Pure; never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <pyannote-local/types.hpp>

namespace pyannote_local {

struct MergeStep {
  std::uint64_t first = 0;   // survivor (lower index)
  std::uint64_t second = 0;  // absorbed (higher index)
  float distance = 0;
  friend bool operator==(const MergeStep&, const MergeStep&) = default;
};

struct ClusteringResult {
  std::vector<std::uint64_t> labels;          // per embedding, 0.. without gaps
  std::vector<std::vector<float>> centroids;  // per label: mean of the normalised clustered members
};

using Vectors = std::span<const std::vector<float>>;

// Clean embeddings shape the clusters (all of them when none is clean); the others join the nearest
// centroid. A cluster counts as a speaker with at least ceil(min_cluster_seconds / step seconds) members.
ClusteringResult cluster_window_embeddings(std::span<const WindowEmbedding> embeddings, float clustering_threshold,
                                           float min_cluster_seconds, std::uint64_t step_samples,
                                           const SpeakerBounds& bounds);

std::vector<std::uint64_t> agglomerative_cluster(Vectors vectors, float threshold, std::uint64_t min_cluster_size,
                                                 const SpeakerBounds& bounds);
// At most n - 1 merges in the order they happened. The distance table is a condensed upper triangle
// (n (n - 1) / 2 floats: about 58 MB for 5,400 vectors).
std::vector<MergeStep> centroid_linkage(Vectors vectors);
// The partition after the first k merges, numbered by first appearance.
std::vector<std::uint64_t> cut_merge_steps(std::uint64_t count, std::span<const MergeStep> steps, std::uint64_t k);
std::vector<std::uint64_t> cluster_sizes(std::span<const std::uint64_t> labels);
std::vector<std::vector<float>> cluster_centroids(Vectors vectors, std::span<const std::uint64_t> labels);
std::optional<std::size_t> nearest_centroid(std::span<const float> vector, Vectors centroids);

// Euclidean distance over the common length, in single precision.
float vector_distance(std::span<const float> a, std::span<const float> b);

}  // namespace pyannote_local
