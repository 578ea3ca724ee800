#pragma once
// The value records of a transcript: live words (partial and finalized), segment keys, segment
// words and channel profiles, with their JSON forms. Absent optional fields are left out when
// written; SegmentKey, SegmentWord and ChannelProfile are also read (render requests).
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace transcript {

// Whether a finalized word is stable or still awaiting a correction (cloud fallback, language-model
// post-processing); a pending word already has its id but may be replaced through `replaced_ids`.
enum class WordState { final, pending };
constexpr auto json_schema(json::tag<WordState>) {
  return json::string_enum<WordState>({{"final", WordState::final}, {"pending", WordState::pending}});
}

// Where a channel's audio comes from. The order is the value's number.
enum class ChannelProfile { DirectMic = 0, RemoteParty = 1, MixedCapture = 2 };
constexpr auto json_schema(json::tag<ChannelProfile>) {
  using enum ChannelProfile;
  return json::string_enum<ChannelProfile>(
      {{"DirectMic", DirectMic}, {"RemoteParty", RemoteParty}, {"MixedCapture", MixedCapture}});
}

// 0 is the microphone, 1 the computer's audio output, anything else mixed.
constexpr ChannelProfile channel_profile_of(std::int32_t channel) {
  if (channel == 0) return ChannelProfile::DirectMic;
  if (channel == 1) return ChannelProfile::RemoteParty;
  return ChannelProfile::MixedCapture;
}

// An interim word the provider may still change.
struct PartialWord {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t channel = 0;
  std::optional<std::int32_t> speaker_index;
  bool operator==(const PartialWord&) const = default;
};
constexpr auto json_schema(json::tag<PartialWord>) {
  return json::record<PartialWord>(
      "PartialWord", json::field("text", &PartialWord::text),
      json::field("start_ms", &PartialWord::start_ms), json::field("end_ms", &PartialWord::end_ms),
      json::field("channel", &PartialWord::channel),
      json::field("speaker_index", &PartialWord::speaker_index).skip_if_none());
}

// A word the provider has finalized, with its permanent id.
struct FinalizedWord {
  std::string id;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t channel = 0;
  WordState state = WordState::final;
  std::optional<std::int32_t> speaker_index;
  bool operator==(const FinalizedWord&) const = default;
};
constexpr auto json_schema(json::tag<FinalizedWord>) {
  return json::record<FinalizedWord>(
      "FinalizedWord", json::field("id", &FinalizedWord::id),
      json::field("text", &FinalizedWord::text), json::field("start_ms", &FinalizedWord::start_ms),
      json::field("end_ms", &FinalizedWord::end_ms), json::field("channel", &FinalizedWord::channel),
      json::field("state", &FinalizedWord::state),
      json::field("speaker_index", &FinalizedWord::speaker_index).skip_if_none());
}

// One speaker stream: consecutive words with equal keys belong to one segment. The defaulted
// equality is the key equality (channel, speaker number and person, absent apart from any value).
struct SegmentKey {
  ChannelProfile channel = ChannelProfile::DirectMic;
  std::optional<std::int32_t> speaker_index;
  std::optional<std::string> speaker_human_id;
  bool operator==(const SegmentKey&) const = default;
};
constexpr auto json_schema(json::tag<SegmentKey>) {
  return json::record<SegmentKey>(
      "SegmentKey", json::field("channel", &SegmentKey::channel),
      json::field("speaker_index", &SegmentKey::speaker_index).skip_if_none(),
      json::field("speaker_human_id", &SegmentKey::speaker_human_id).skip_if_none());
}

// A word inside a segment; `id` is absent for a word that came from a partial word.
struct SegmentWord {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  ChannelProfile channel = ChannelProfile::DirectMic;
  bool is_final = false;
  std::optional<std::string> id;
  bool operator==(const SegmentWord&) const = default;
};
constexpr auto json_schema(json::tag<SegmentWord>) {
  return json::record<SegmentWord>(
      "SegmentWord", json::field("text", &SegmentWord::text),
      json::field("start_ms", &SegmentWord::start_ms), json::field("end_ms", &SegmentWord::end_ms),
      json::field("channel", &SegmentWord::channel), json::field("is_final", &SegmentWord::is_final),
      json::field("id", &SegmentWord::id).skip_if_none());
}

}  // namespace transcript
