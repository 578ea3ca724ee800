#pragma once
// Rendering stored transcripts for the front end: the words of all transcripts on one time line,
// grouped into labelled speaker segments, optionally refined by the speaker context.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "transcript/segments.hpp"
#include "transcript/speaker_context.hpp"
#include "transcript/words.hpp"

namespace transcript {

// One stored word; times are relative to its transcript's `started_at`.
struct RenderTranscriptWordInput {
  std::string id;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t channel = 0;  // a channel number, not a profile
  std::optional<std::int32_t> speaker_index;
  bool operator==(const RenderTranscriptWordInput&) const = default;
};
constexpr auto json_schema(json::tag<RenderTranscriptWordInput>) {
  using W = RenderTranscriptWordInput;
  return json::record<W>("RenderTranscriptWordInput", json::field("id", &W::id),
                         json::field("text", &W::text), json::field("start_ms", &W::start_ms),
                         json::field("end_ms", &W::end_ms), json::field("channel", &W::channel),
                         json::field("speaker_index", &W::speaker_index).skip_if_none());
}

// One stored transcript.
struct RenderTranscriptInput {
  std::optional<std::int64_t> started_at;  // absolute start
  std::vector<RenderTranscriptWordInput> words;
  std::vector<IdentityAssignment> assignments;
  bool operator==(const RenderTranscriptInput&) const = default;
};
constexpr auto json_schema(json::tag<RenderTranscriptInput>) {
  using I = RenderTranscriptInput;
  return json::record<I>("RenderTranscriptInput",
                         json::field("started_at", &I::started_at).skip_if_none(),
                         json::field("words", &I::words), json::field("assignments", &I::assignments));
}

struct RenderTranscriptRequest {
  std::optional<SpeakerContext> speaker_context;
  std::optional<std::vector<RenderedTranscriptSegment>> preview;  // relabel these instead
  std::vector<RenderTranscriptInput> transcripts;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
  std::vector<RenderTranscriptHuman> humans;
  bool operator==(const RenderTranscriptRequest&) const = default;
};
constexpr auto json_schema(json::tag<RenderTranscriptRequest>) {
  using R = RenderTranscriptRequest;
  return json::record<R>(
      "RenderTranscriptRequest", json::field("speaker_context", &R::speaker_context).skip_if_none(),
      json::field("preview", &R::preview).skip_if_none(), json::field("transcripts", &R::transcripts),
      json::field("participant_human_ids", &R::participant_human_ids),
      json::field("self_human_id", &R::self_human_id).skip_if_none(), json::field("humans", &R::humans));
}

// Numbers for keys that name no person; with a limit, numbers above it are the limit.
struct UnknownSpeakerNumbering {
  std::optional<std::uint64_t> limit;
  std::map<std::tuple<ChannelProfile, std::optional<std::int32_t>, std::optional<std::string>>,
           std::uint64_t>
      numbers;
  std::uint64_t next = 1;
};

// The self id (if any) and the names of human ids.
struct SpeakerLabelContext {
  std::optional<std::string> self_human_id;
  std::map<std::string, std::string, std::less<>> names;
};

std::uint64_t unknown_speaker_number(UnknownSpeakerNumbering& numbering, const SegmentKey& key);

std::string speaker_label_for_key(const SpeakerLabelContext& context, UnknownSpeakerNumbering& numbering,
                                  const SegmentKey& key);

// Never fails; pure.
std::vector<RenderedTranscriptSegment> render_transcript(RenderTranscriptRequest request);

}  // namespace transcript
