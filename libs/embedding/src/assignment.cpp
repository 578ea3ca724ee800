#include <embedding/assignment.hpp>
#include <embedding/vector.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace embedding {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Best and runner-up of one side: the runner-up is the highest value of any other partner.
template <class Partner>
struct Best {
  Partner partner;
  float best = kNegInf;
  float runner_up = kNegInf;
  void offer(const Partner& p, float v) {
    if (v > best) {
      if (!(partner == p)) runner_up = best;
      partner = p;
      best = v;
    } else if (!(partner == p) && v > runner_up) {
      runner_up = v;
    }
  }
  bool clear(float threshold, float margin) const {
    if (!(best >= threshold)) return false;
    if (std::isinf(runner_up)) return true;
    const float lead = best - runner_up;
    return lead >= margin;
  }
};

bool contains(std::span<const SpeakerKey> keys, const SpeakerKey& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}
bool contains(std::span<const std::string> ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first element not in `taken`, when every later one is in it.
template <class T>
const T* single_left(std::span<const T> items, std::span<const T> taken) {
  auto first = std::find_if(items.begin(), items.end(), [&](const T& x) { return !contains(taken, x); });
  if (first == items.end()) return nullptr;
  if (std::any_of(first + 1, items.end(), [&](const T& x) { return !contains(taken, x); })) return nullptr;
  return &*first;
}

}  // namespace

std::vector<SpeakerSimilarity> score_speaker_similarities(std::span<const SpeakerProbe> probes,
                                                          std::span<const ExemplarVector> exemplars) {
  std::map<std::pair<SpeakerKey, std::string>, float> best;
  for (const auto& probe : probes) {
    for (const auto& exemplar : exemplars) {
      if (probe.capture_domain != exemplar.capture_domain || probe.embedding.empty() ||
          probe.embedding.size() != exemplar.embedding.size())
        continue;
      float dot = 0, pp = 0, ee = 0;
      for (std::size_t i = 0; i < probe.embedding.size(); ++i) {
        dot += probe.embedding[i] * exemplar.embedding[i];
        pp += probe.embedding[i] * probe.embedding[i];
        ee += exemplar.embedding[i] * exemplar.embedding[i];
      }
      const float denominator = std::sqrt(pp) * std::sqrt(ee);
      if (denominator == 0) continue;
      auto [entry, created] = best.try_emplace({probe.key, exemplar.human_id}, kNegInf);
      const float similarity = std::clamp(dot / denominator, -1.0f, 1.0f);  // NaN stays NaN
      if (similarity > entry->second) entry->second = similarity;
    }
  }
  std::vector<SpeakerSimilarity> out;
  for (const auto& [key, value] : best) out.push_back({key.first, key.second, value});
  return out;
}

std::vector<SpeakerAssignment> assign_voiceprint_speakers(std::span<const SpeakerSimilarity> similarities,
                                                          float threshold, float margin) {
  std::map<SpeakerKey, Best<std::string>> by_speaker;
  std::map<std::string, Best<SpeakerKey>> by_person;
  for (const auto& s : similarities) {
    by_speaker.try_emplace(s.key, Best<std::string>{s.human_id}).first->second.offer(s.human_id, s.similarity);
    by_person.try_emplace(s.human_id, Best<SpeakerKey>{s.key}).first->second.offer(s.key, s.similarity);
  }
  std::vector<SpeakerAssignment> out;
  for (const auto& [speaker, side] : by_speaker) {
    if (!side.clear(threshold, margin)) continue;
    const auto& person = by_person.at(side.partner);
    if (!(person.partner == speaker) || !person.clear(threshold, margin)) continue;
    out.push_back({speaker, side.partner, side.best});
  }
  std::stable_sort(out.begin(), out.end(), [](const SpeakerAssignment& a, const SpeakerAssignment& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.human_id < b.human_id;
  });
  return out;
}

std::optional<std::pair<SpeakerKey, std::string>> assign_by_elimination(std::span<const SpeakerKey> speakers,
                                                                        std::span<const SpeakerKey> assigned,
                                                                        std::span<const std::string> candidates,
                                                                        std::span<const std::string> used) {
  if (speakers.empty() || speakers.size() != candidates.size()) return std::nullopt;
  const SpeakerKey* speaker = single_left(speakers, assigned);
  if (!speaker) return std::nullopt;
  const std::string* candidate = single_left(candidates, used);
  if (!candidate) return std::nullopt;
  return std::pair{*speaker, *candidate};
}

std::optional<std::string_view> pick_best_speaker_match(std::span<const float> centroid,
                                                        std::span<const SpeakerProfile> profiles) {
  std::vector<std::pair<std::string_view, float>> scores;  // names in order of first appearance
  for (const auto& profile : profiles) {
    auto it = std::find_if(scores.begin(), scores.end(), [&](const auto& s) { return s.first == profile.name; });
    if (it == scores.end()) it = scores.insert(scores.end(), {profile.name, kNegInf});
    const auto similarity = cosine_similarity(centroid, profile.embedding);
    if (similarity && *similarity > it->second) it->second = *similarity;  // NaN never replaces a score
  }
  if (scores.empty()) return std::nullopt;
  Best<std::string_view> best{scores.front().first};
  for (const auto& [name, score] : scores) best.offer(name, score);
  if (!best.clear(kVoiceprintMatchThreshold, kVoiceprintMatchMargin)) return std::nullopt;
  return best.partner;
}

float identification_threshold(float configured) {
  if (std::isnan(configured)) return kVoiceprintMatchThreshold;
  return std::max(configured, kVoiceprintMatchThreshold);
}

}  // namespace embedding
