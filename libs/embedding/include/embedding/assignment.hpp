#pragma once
// Which known person a speaker is, from the cosine similarity of voice vectors: best similarity per
// (speaker, person), assignment when speaker and person are each other's clear best match, and the
// last unassigned speaker paired with the last unused candidate. Pure; never fails.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace embedding {

// One speaker of a transcript or a diarization run; ordered by channel, then index with "no index" first.
struct SpeakerKey {
  std::int64_t channel = 0;
  std::optional<std::int64_t> speaker_index;
  friend bool operator==(const SpeakerKey&, const SpeakerKey&) = default;
  friend std::strong_ordering operator<=>(const SpeakerKey& a, const SpeakerKey& b) {
    if (auto c = a.channel <=> b.channel; c != 0) return c;
    return a.speaker_index <=> b.speaker_index;  // nullopt orders first
  }
};

struct SpeakerProbe {
  SpeakerKey key;
  std::string capture_domain;  // "direct_mic", "system_audio" or "mixed_capture"
  std::span<const float> embedding;
};

struct ExemplarVector {
  std::string human_id;
  std::string capture_domain;
  std::span<const float> embedding;
};

struct SpeakerSimilarity {
  SpeakerKey key;
  std::string human_id;
  float similarity;  // in [-1, 1], or -infinity when no pair of the two gave a number
};

struct SpeakerAssignment {
  SpeakerKey key;
  std::string human_id;
  float similarity;
  friend bool operator==(const SpeakerAssignment&, const SpeakerAssignment&) = default;
};

// 0.62 and 0.08 as the nearest floats.
inline constexpr float kVoiceprintMatchThreshold = 0.62f;
inline constexpr float kVoiceprintMatchMargin = 0.08f;

// The best cosine similarity of every (speaker, person) pair with an eligible probe and exemplar (same
// capture domain, same non-zero length, non-zero norms). The order of the list is unspecified.
std::vector<SpeakerSimilarity> score_speaker_similarities(std::span<const SpeakerProbe> probes,
                                                          std::span<const ExemplarVector> exemplars);

// Mutual-best assignment: both sides' best at least `threshold` and ahead of their runner-up by at least
// `margin`. Sorted by speaker, then human id.
std::vector<SpeakerAssignment> assign_voiceprint_speakers(std::span<const SpeakerSimilarity> similarities,
                                                          float threshold, float margin);

// The one unassigned speaker with the one unused candidate, when the speakers and the candidates are
// equally many and exactly one of each is left.
std::optional<std::pair<SpeakerKey, std::string>> assign_by_elimination(std::span<const SpeakerKey> speakers,
                                                                        std::span<const SpeakerKey> assigned,
                                                                        std::span<const std::string> candidates,
                                                                        std::span<const std::string> used);

// One voice sample of a known person; a person may have several, under the same name.
struct SpeakerProfile {
  std::string name;
  std::vector<float> embedding;
};

// The person a speaker's centroid belongs to: each name scores its best cosine similarity over its
// profiles (NaN ignored); the best name (the first of equal ones) is accepted when it scores at least
// 0.62 and leads every other name by at least 0.08, or no other name had a comparable profile. The view
// points into `profiles`.
std::optional<std::string_view> pick_best_speaker_match(std::span<const float> centroid,
                                                        std::span<const SpeakerProfile> profiles);

// The threshold the diarization pipeline identifies with: the larger of its configured value and 0.62
// (a configured NaN gives 0.62).
float identification_threshold(float configured);

}  // namespace embedding
