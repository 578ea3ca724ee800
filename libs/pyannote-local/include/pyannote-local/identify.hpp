#pragma once
// Names clusters after known people: clusters all best matching one person are merged (not below the
// requested speaker count), then people are assigned to clusters by the mutual-best rule of
// embedding::assign_voiceprint_speakers. Pure; never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <pyannote-local/types.hpp>

namespace pyannote_local {

// `labels` (per window embedding) and `centroids` (per cluster) change when clusters merge. Returns one
// identity per cluster after merging.
std::vector<std::optional<SpeakerIdentity>> identify_clusters(std::vector<std::uint64_t>& labels,
                                                              std::vector<std::vector<float>>& centroids,
                                                              std::span<const std::vector<float>> embeddings,
                                                              std::span<const KnownSpeakerVector> known_speakers,
                                                              std::optional<std::uint64_t> num_speakers,
                                                              std::optional<std::uint64_t> min_speakers,
                                                              float identification_threshold);

}  // namespace pyannote_local
