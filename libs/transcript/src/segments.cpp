#include "transcript/segments.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "grouping.hpp"
#include "transcript/arithmetic.hpp"

namespace transcript {
namespace grouping {
namespace {

class Identities {
 public:
  Identities(std::span<const IdentityAssignment> assignments, const std::optional<SegmentOptions>& options) {
    for (const auto& assignment : assignments) {
      if (const auto* scope = std::get_if<ChannelSpeakerScope>(&assignment.scope)) {
        by_channel_speaker_.push_back({scope->channel, scope->speaker_index, &assignment.human_id});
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

  // A words assignment wins over a channel-speaker assignment (the later of several for one
  // speaker), which wins over a channel one.
  const std::string* human_of(const WordRef& word) const {
    if (word.id && !by_word_id_.empty()) {
      const auto found = by_word_id_.find(*word.id);
      if (found != by_word_id_.end()) return found->second;
    }
    if (word.speaker_index) {
      for (auto it = by_channel_speaker_.rbegin(); it != by_channel_speaker_.rend(); ++it) {
        if (it->channel == word.channel && it->speaker_index == *word.speaker_index) return it->human;
      }
    }
    const auto channel = static_cast<std::size_t>(word.channel);
    return single_speaker_[channel] ? by_channel_[channel] : nullptr;
  }

 private:
  struct SpeakerEntry {
    ChannelProfile channel;
    std::int32_t speaker_index;
    const std::string* human;
  };
  std::vector<SpeakerEntry> by_channel_speaker_;
  std::unordered_map<std::string_view, const std::string*> by_word_id_;
  std::array<const std::string*, 3> by_channel_{};
  std::array<bool, 3> single_speaker_{};
};

void group_by_key(std::vector<SegmentRef>& segments, const std::vector<WordRef>& words, const Identities& identities,
                  std::int64_t max_gap_ms) {
  segments.clear();
  std::array<std::optional<std::size_t>, 3> latest_of_channel{};
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    const WordRef& word = words[i];
    const auto channel = static_cast<std::size_t>(word.channel);
    const KeyRef key = (!word.id && latest_of_channel[channel])
                           ? segments[*latest_of_channel[channel]].key
                           : KeyRef{word.channel, word.speaker_index, identities.human_of(word)};
    if (!segments.empty()) {
      SegmentRef& last = segments.back();
      if (last.key == key && saturating_sub(word.start_ms, words[last.words.back()].end_ms) <= max_gap_ms) {
        last.words.push_back(i);
        continue;
      }
    }
    segments.push_back(SegmentRef{key, IndexList(i)});
    latest_of_channel[channel] = segments.size() - 1;
  }
}

bool same_speaker(const KeyRef& kept, const KeyRef& next) {
  if (kept.channel != next.channel) return false;
  if (kept.human && next.human) return *kept.human == *next.human;
  return !kept.human && !next.human && kept.speaker_index && kept.speaker_index == next.speaker_index;
}

// Consecutive segments of one identified speaker on one channel become one, whatever the pause.
void merge_neighbours(std::vector<SegmentRef>& segments) {
  std::size_t kept = 0;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (same_speaker(segments[kept].key, segments[i].key)) {
      segments[kept].words.append(segments[i].words);
    } else if (++kept != i) {
      segments[kept] = std::move(segments[i]);
    }
  }
  if (!segments.empty()) segments.resize(kept + 1);
}

void absorb_short_segments(std::vector<SegmentRef>& segments, const std::vector<WordRef>& words,
                           std::uint64_t max_words, std::int64_t max_ms) {
  const auto is_short = [&](const SegmentRef& segment) {
    const std::int64_t duration =
        segment.words.empty()
            ? 0
            : saturating_sub(words[segment.words.back()].end_ms, words[segment.words.front()].start_ms);
    return segment.words.size() < max_words && duration < max_ms;
  };
  // The segment a short one joins, searching one way; none at a long segment of another key or at
  // the end of the list.
  const auto find_target = [&](std::size_t from, bool backwards) -> std::optional<std::size_t> {
    std::size_t i = from;
    while (backwards ? i > 0 : i + 1 < segments.size()) {
      i = backwards ? i - 1 : i + 1;
      const SegmentRef& other = segments[i];
      if (other.absorbed) continue;
      if (other.key == segments[from].key) return i;
      if (!is_short(other)) return std::nullopt;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SegmentRef& segment = segments[i];
    if (segment.absorbed || !is_short(segment)) continue;
    if (const auto target = find_target(i, true)) {
      segments[*target].words.append(segment.words);
    } else if (const auto target = find_target(i, false)) {
      segments[*target].words.prepend(segment.words);
    } else {
      continue;
    }
    segment.absorbed = true;
    segment.words.clear();
  }
  std::erase_if(segments, [](const SegmentRef& segment) { return segment.absorbed; });
}

bool by_start(const WordRef& a, const WordRef& b) { return a.start_ms < b.start_ms; }

}  // namespace

namespace {

template <class Finals, class FinalStamps>
void gather_words(std::vector<WordRef>& words, const Finals& final_words, const FinalStamps& final_stamps,
                  std::span<const PartialWord> partial_words, std::span<const std::uint64_t> partial_stamps) {
  words.clear();
  words.reserve(final_words.size() + partial_words.size());
  auto stamp = final_stamps.begin();
  for (const auto& word : final_words) {
    const std::uint64_t word_stamp = stamp != final_stamps.end() ? *stamp++ : 0;
    words.push_back(WordRef{&word.text, &word.id, word.start_ms, word.end_ms, channel_profile_of(word.channel),
                            word.speaker_index, word_stamp});
  }
  for (std::size_t i = 0; i < partial_words.size(); ++i) {
    const auto& word = partial_words[i];
    words.push_back(WordRef{&word.text, nullptr, word.start_ms, word.end_ms, channel_profile_of(word.channel),
                            word.speaker_index, i < partial_stamps.size() ? partial_stamps[i] : 0});
  }
  // Each list is usually sorted already (the live window keeps them so): merging then suffices.
  const auto middle = words.begin() + static_cast<std::ptrdiff_t>(final_words.size());
  if (std::is_sorted(words.begin(), middle, by_start) && std::is_sorted(middle, words.end(), by_start)) {
    const bool in_order = middle == words.begin() || middle == words.end() || !by_start(*middle, *(middle - 1));
    if (!in_order) std::inplace_merge(words.begin(), middle, words.end(), by_start);
  } else {
    std::stable_sort(words.begin(), words.end(), by_start);
  }
}

}  // namespace

std::vector<WordRef> gather(std::span<const FinalizedWord> final_words, std::span<const PartialWord> partial_words) {
  std::vector<WordRef> words;
  gather_words(words, final_words, std::span<const std::uint64_t>{}, partial_words, {});
  return words;
}

void gather(std::vector<WordRef>& words, const std::deque<FinalizedWord>& final_words,
            const std::deque<std::uint64_t>& final_stamps, std::span<const PartialWord> partial_words,
            std::span<const std::uint64_t> partial_stamps) {
  gather_words(words, final_words, final_stamps, partial_words, partial_stamps);
}

void group(std::vector<SegmentRef>& segments, const std::vector<WordRef>& words,
           std::span<const IdentityAssignment> assignments, const std::optional<SegmentOptions>& options) {
  const Identities identities(assignments, options);
  const std::int64_t max_gap_ms = options && options->max_gap_ms ? *options->max_gap_ms : kDefaultMaxGapMs;
  group_by_key(segments, words, identities, max_gap_ms);
  merge_neighbours(segments);
  if (options && options->short_segment_max_words && options->short_segment_max_ms &&
      *options->short_segment_max_words > 0 && *options->short_segment_max_ms > 0 && segments.size() > 2) {
    absorb_short_segments(segments, words, *options->short_segment_max_words, *options->short_segment_max_ms);
  }
}

std::vector<SegmentRef> group(const std::vector<WordRef>& words, std::span<const IdentityAssignment> assignments,
                              const std::optional<SegmentOptions>& options) {
  std::vector<SegmentRef> segments;
  group(segments, words, assignments, options);
  return segments;
}

}  // namespace grouping

std::vector<CollectedSegment> collect_segments(std::span<const FinalizedWord> final_words,
                                               std::span<const PartialWord> partial_words,
                                               std::span<const IdentityAssignment> assignments,
                                               const std::optional<SegmentOptions>& options) {
  if (final_words.empty() && partial_words.empty()) return {};
  const auto words = grouping::gather(final_words, partial_words);
  const auto segments = grouping::group(words, assignments, options);
  std::vector<CollectedSegment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) {
    CollectedSegment collected{segment.key.key(), {}};
    collected.words.reserve(segment.words.size());
    for (std::size_t k = 0; k < segment.words.size(); ++k) {
      const auto& word = words[segment.words[k]];
      collected.words.push_back(SegmentWord{*word.text, word.start_ms, word.end_ms, word.channel, word.id != nullptr,
                                            word.id ? std::optional<std::string>(*word.id) : std::nullopt});
    }
    out.push_back(std::move(collected));
  }
  return out;
}

}  // namespace transcript
