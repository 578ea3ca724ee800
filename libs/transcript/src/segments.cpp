#include "transcript/segments.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "transcript/arithmetic.hpp"

namespace transcript {
namespace {

// One word of either list, by reference into the caller's records.
struct Entry {
  const std::string* text;
  const std::string* id;  // null for a partial word
  std::int64_t start_ms;
  std::int64_t end_ms;
  ChannelProfile channel;
  std::optional<std::int32_t> speaker_index;
};

struct Building {
  SegmentKey key;
  std::vector<std::size_t> words;  // indexes into the sorted entries
  bool absorbed = false;
};

class Identities {
 public:
  Identities(std::span<const IdentityAssignment> assignments,
             const std::optional<SegmentOptions>& options) {
    for (const auto& assignment : assignments) {
      if (const auto* scope = std::get_if<ChannelSpeakerScope>(&assignment.scope)) {
        by_channel_speaker_[{scope->channel, scope->speaker_index}] = &assignment.human_id;
      } else if (const auto* scope = std::get_if<WordsScope>(&assignment.scope)) {
        for (const auto& id : scope->word_ids) by_word_id_[id] = &assignment.human_id;
      } else if (const auto* scope = std::get_if<ChannelScope>(&assignment.scope)) {
        by_channel_[static_cast<std::size_t>(scope->channel)] = &assignment.human_id;
      }
    }
    if (options && options->single_speaker_channels) {
      for (const auto channel : *options->single_speaker_channels) {
        single_speaker_[static_cast<std::size_t>(channel)] = true;
      }
    } else {
      single_speaker_[static_cast<std::size_t>(ChannelProfile::DirectMic)] = true;
    }
  }

  // A words assignment wins over a channel-speaker assignment, which wins over a channel one.
  const std::string* human_of(const Entry& word) const {
    if (word.id && !by_word_id_.empty()) {
      const auto found = by_word_id_.find(*word.id);
      if (found != by_word_id_.end()) return found->second;
    }
    if (word.speaker_index && !by_channel_speaker_.empty()) {
      const auto found = by_channel_speaker_.find({word.channel, *word.speaker_index});
      if (found != by_channel_speaker_.end()) return found->second;
    }
    const auto channel = static_cast<std::size_t>(word.channel);
    return single_speaker_[channel] ? by_channel_[channel] : nullptr;
  }

 private:
  std::map<std::pair<ChannelProfile, std::int32_t>, const std::string*> by_channel_speaker_;
  std::unordered_map<std::string_view, const std::string*> by_word_id_;
  std::array<const std::string*, 3> by_channel_{};
  std::array<bool, 3> single_speaker_{};
};

SegmentKey key_of(const Entry& word, const Identities& identities) {
  const std::string* human = identities.human_of(word);
  return SegmentKey{word.channel, word.speaker_index,
                    human ? std::optional<std::string>(*human) : std::nullopt};
}

std::vector<Building> group(const std::vector<Entry>& words, const Identities& identities,
                            std::int64_t max_gap_ms) {
  std::vector<Building> segments;
  std::array<std::optional<std::size_t>, 3> latest_of_channel{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Entry& word = words[i];
    const auto channel = static_cast<std::size_t>(word.channel);
    SegmentKey key = (!word.id && latest_of_channel[channel])
                         ? segments[*latest_of_channel[channel]].key
                         : key_of(word, identities);
    if (!segments.empty()) {
      Building& last = segments.back();
      const Entry& previous = words[last.words.back()];
      if (last.key == key && saturating_sub(word.start_ms, previous.end_ms) <= max_gap_ms) {
        last.words.push_back(i);
        continue;
      }
    }
    segments.push_back(Building{std::move(key), {i}});
    latest_of_channel[channel] = segments.size() - 1;
  }
  return segments;
}

bool same_speaker(const SegmentKey& kept, const SegmentKey& next) {
  if (kept.channel != next.channel) return false;
  if (kept.speaker_human_id && next.speaker_human_id) {
    return *kept.speaker_human_id == *next.speaker_human_id;
  }
  return !kept.speaker_human_id && !next.speaker_human_id && kept.speaker_index &&
         kept.speaker_index == next.speaker_index;
}

// Consecutive segments of one identified speaker on one channel become one, whatever the pause.
void merge_neighbours(std::vector<Building>& segments) {
  std::size_t kept = 0;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (same_speaker(segments[kept].key, segments[i].key)) {
      auto& words = segments[kept].words;
      words.insert(words.end(), segments[i].words.begin(), segments[i].words.end());
    } else if (++kept != i) {
      segments[kept] = std::move(segments[i]);
    }
  }
  if (!segments.empty()) segments.resize(kept + 1);
}

void absorb_short_segments(std::vector<Building>& segments, const std::vector<Entry>& words,
                           std::uint64_t max_words, std::int64_t max_ms) {
  const auto is_short = [&](const Building& segment) {
    const std::int64_t duration =
        segment.words.empty() ? 0
                              : saturating_sub(words[segment.words.back()].end_ms,
                                               words[segment.words.front()].start_ms);
    return segment.words.size() < max_words && duration < max_ms;
  };
  // The index of the segment a short one joins, searching one way; none at a long segment of
  // another key or at the end of the list.
  const auto find_target = [&](std::size_t from, bool backwards) -> std::optional<std::size_t> {
    const Building& short_one = segments[from];
    std::size_t i = from;
    while (backwards ? i > 0 : i + 1 < segments.size()) {
      i = backwards ? i - 1 : i + 1;
      const Building& other = segments[i];
      if (other.absorbed) continue;
      if (other.key == short_one.key) return i;
      if (!is_short(other)) return std::nullopt;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Building& segment = segments[i];
    if (segment.absorbed || !is_short(segment)) continue;
    if (const auto target = find_target(i, true)) {
      auto& into = segments[*target].words;
      into.insert(into.end(), segment.words.begin(), segment.words.end());
    } else if (const auto target = find_target(i, false)) {
      auto& into = segments[*target].words;
      into.insert(into.begin(), segment.words.begin(), segment.words.end());
    } else {
      continue;
    }
    segment.absorbed = true;
    segment.words.clear();
  }
  std::erase_if(segments, [](const Building& segment) { return segment.absorbed; });
}

}  // namespace

std::vector<CollectedSegment> collect_segments(std::span<const FinalizedWord> final_words,
                                               std::span<const PartialWord> partial_words,
                                               std::span<const IdentityAssignment> assignments,
                                               const std::optional<SegmentOptions>& options) {
  if (final_words.empty() && partial_words.empty()) return {};

  std::vector<Entry> words;
  words.reserve(final_words.size() + partial_words.size());
  for (const auto& word : final_words) {
    words.push_back(Entry{&word.text, &word.id, word.start_ms, word.end_ms,
                          channel_profile_of(word.channel), word.speaker_index});
  }
  for (const auto& word : partial_words) {
    words.push_back(Entry{&word.text, nullptr, word.start_ms, word.end_ms,
                          channel_profile_of(word.channel), word.speaker_index});
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const Entry& a, const Entry& b) { return a.start_ms < b.start_ms; });

  const Identities identities(assignments, options);
  const std::int64_t max_gap_ms =
      options && options->max_gap_ms ? *options->max_gap_ms : kDefaultMaxGapMs;
  std::vector<Building> segments = group(words, identities, max_gap_ms);
  merge_neighbours(segments);
  if (options && options->short_segment_max_words && options->short_segment_max_ms &&
      *options->short_segment_max_words > 0 && *options->short_segment_max_ms > 0 &&
      segments.size() > 2) {
    absorb_short_segments(segments, words, *options->short_segment_max_words,
                          *options->short_segment_max_ms);
  }

  std::vector<CollectedSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) {
    CollectedSegment collected{std::move(segment.key), {}};
    collected.words.reserve(segment.words.size());
    for (const std::size_t index : segment.words) {
      const Entry& word = words[index];
      collected.words.push_back(SegmentWord{
          *word.text, word.start_ms, word.end_ms, word.channel, word.id != nullptr,
          word.id ? std::optional<std::string>(*word.id) : std::nullopt});
    }
    out.push_back(std::move(collected));
  }
  return out;
}

}  // namespace transcript
