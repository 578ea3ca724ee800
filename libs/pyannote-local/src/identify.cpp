#include <pyannote-local/identify.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include <embedding/assignment.hpp>
#include <embedding/vector.hpp>
#include <pyannote-local/clustering.hpp>

namespace pyannote_local {
namespace {

struct Person {
  std::string id;
  std::vector<std::span<const float>> vectors;
};

// The best cosine similarity of a centroid with any of the person's vectors; none when no pair is defined.
std::optional<float> person_similarity(std::span<const float> centroid, const Person& p) {
  std::optional<float> best;
  for (auto v : p.vectors) {
    auto s = embedding::cosine_similarity(centroid, v);
    if (s && (!best || total_order_less(*best, *s))) best = s;
  }
  return best;
}

}  // namespace

std::vector<std::optional<SpeakerIdentity>> identify_clusters(std::vector<std::uint64_t>& labels,
                                                              std::vector<std::vector<float>>& centroids,
                                                              std::span<const std::vector<float>> embeddings,
                                                              std::span<const KnownSpeakerVector> known_speakers,
                                                              std::optional<std::uint64_t> num_speakers,
                                                              std::optional<std::uint64_t> min_speakers,
                                                              float identification_threshold) {
  if (known_speakers.empty() || centroids.empty()) return std::vector<std::optional<SpeakerIdentity>>(centroids.size());

  std::vector<Person> persons;
  for (const auto& k : known_speakers) {
    auto it = std::find_if(persons.begin(), persons.end(), [&](const Person& p) { return p.id == k.human_id; });
    if (it == persons.end()) it = persons.insert(persons.end(), Person{k.human_id, {}});
    it->vectors.emplace_back(k.embedding);
  }

  // Best match per cluster: the highest similarity, the later person on equal values.
  constexpr std::size_t kNoPerson = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> matched(centroids.size(), kNoPerson);
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    std::size_t best = kNoPerson;
    float best_value = 0;
    for (std::size_t p = 0; p < persons.size(); ++p) {
      auto s = person_similarity(centroids[c], persons[p]);
      if (s && (best == kNoPerson || !total_order_less(*s, best_value))) best = p, best_value = *s;
    }
    if (best != kNoPerson && best_value >= identification_threshold) matched[c] = best;
  }

  const std::uint64_t floor = std::max<std::uint64_t>(num_speakers ? *num_speakers : min_speakers.value_or(1), 1);
  std::uint64_t count = centroids.size();
  std::vector<std::uint64_t> mapping(centroids.size());
  for (std::size_t c = 0; c < mapping.size(); ++c) mapping[c] = c;
  bool merged = false;
  for (std::size_t p = 0; p < persons.size(); ++p) {
    std::optional<std::size_t> survivor;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      if (matched[c] != p) continue;
      if (!survivor) {
        survivor = c;
      } else if (count > floor) {
        mapping[c] = *survivor;
        --count;
        merged = true;
      }
    }
  }
  if (merged) {
    std::map<std::uint64_t, std::uint64_t> number;
    for (auto& l : labels) {
      const auto m = l < mapping.size() ? mapping[l] : l;
      l = number.try_emplace(m, number.size()).first->second;
    }
    centroids = cluster_centroids(embeddings, labels);
  }

  std::vector<embedding::SpeakerSimilarity> similarities;
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    for (const auto& p : persons) {
      if (auto s = person_similarity(centroids[c], p))
        similarities.push_back({{0, static_cast<std::int64_t>(c)}, p.id, *s});
    }
  }
  std::vector<std::optional<SpeakerIdentity>> result(centroids.size());
  for (const auto& a : embedding::assign_voiceprint_speakers(
           similarities, embedding::identification_threshold(identification_threshold), embedding::kVoiceprintMatchMargin)) {
    if (a.key.speaker_index) result[static_cast<std::size_t>(*a.key.speaker_index)] = SpeakerIdentity{a.human_id, a.similarity};
  }
  return result;
}

}  // namespace pyannote_local
