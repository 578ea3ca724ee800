#pragma once
// Who spoke (identity assignments) and the grouping of words into speaker segments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "transcript/words.hpp"

namespace transcript {

// Every word on a channel (where the options let channel assignments apply).
struct ChannelScope {
  ChannelProfile channel = ChannelProfile::DirectMic;
  bool operator==(const ChannelScope&) const = default;
};
constexpr auto json_schema(json::tag<ChannelScope>) {
  return json::record<ChannelScope>("variant IdentityScope::Channel",
                                    json::field("channel", &ChannelScope::channel));
}

// The words of one diarized speaker of a channel.
struct ChannelSpeakerScope {
  ChannelProfile channel = ChannelProfile::DirectMic;
  std::int32_t speaker_index = 0;
  bool operator==(const ChannelSpeakerScope&) const = default;
};
constexpr auto json_schema(json::tag<ChannelSpeakerScope>) {
  return json::record<ChannelSpeakerScope>(
      "variant IdentityScope::ChannelSpeaker", json::field("channel", &ChannelSpeakerScope::channel),
      json::field("speaker_index", &ChannelSpeakerScope::speaker_index));
}

// Finalized words by id.
struct WordsScope {
  std::vector<std::string> word_ids;
  bool operator==(const WordsScope&) const = default;
};
constexpr auto json_schema(json::tag<WordsScope>) {
  return json::record<WordsScope>("variant IdentityScope::Words",
                                  json::field("word_ids", &WordsScope::word_ids));
}

// Tagged by "kind": "channel", "channel_speaker" or "words".
struct IdentityScope : std::variant<ChannelScope, ChannelSpeakerScope, WordsScope> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<IdentityScope>) {
  return json::internally_tagged<IdentityScope>(
      "IdentityScope", "kind", json::alternative<ChannelScope>("channel"),
      json::alternative<ChannelSpeakerScope>("channel_speaker"),
      json::alternative<WordsScope>("words"));
}

// A person (`human_id`) assigned to the words of a scope.
struct IdentityAssignment {
  std::string human_id;
  IdentityScope scope;
  bool operator==(const IdentityAssignment&) const = default;
};
constexpr auto json_schema(json::tag<IdentityAssignment>) {
  return json::record<IdentityAssignment>("IdentityAssignment",
                                          json::field("human_id", &IdentityAssignment::human_id),
                                          json::field("scope", &IdentityAssignment::scope));
}

inline constexpr std::int64_t kDefaultMaxGapMs = 3000;

// How words are grouped; every field has a default when absent.
struct SegmentOptions {
  std::optional<std::int64_t> max_gap_ms;  // 3000
  // Absorbing of short segments into a neighbour of the same key runs only when both are present
  // and above zero: fewer words than this and shorter than that.
  std::optional<std::uint64_t> short_segment_max_words;
  std::optional<std::int64_t> short_segment_max_ms;
  // Channels on which "channel" assignments apply; absent means DirectMic alone.
  std::optional<std::vector<ChannelProfile>> single_speaker_channels;
  bool operator==(const SegmentOptions&) const = default;
};

struct CollectedSegment {
  SegmentKey key;
  std::vector<SegmentWord> words;
  bool operator==(const CollectedSegment&) const = default;
};

// Groups finalized and partial words into ordered speaker segments. The finalized words' `state`
// is not looked at. Pure: the inputs are not changed.
std::vector<CollectedSegment> collect_segments(std::span<const FinalizedWord> final_words,
                                               std::span<const PartialWord> partial_words,
                                               std::span<const IdentityAssignment> assignments,
                                               const std::optional<SegmentOptions>& options);

}  // namespace transcript
