#pragma once
// What the front end knows about a recording beyond the speech-to-text result (calls, microphone,
// participants, title), and the provisional speaker labels guessed from it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "transcript/words.hpp"

namespace transcript {

// A person known to the front end.
struct RenderTranscriptHuman {
  std::string human_id;
  std::string name;
  bool operator==(const RenderTranscriptHuman&) const = default;
};
constexpr auto json_schema(json::tag<RenderTranscriptHuman>) {
  return json::record<RenderTranscriptHuman>(
      "RenderTranscriptHuman", json::field("human_id", &RenderTranscriptHuman::human_id),
      json::field("name", &RenderTranscriptHuman::name));
}

// The facts known for one span of absolute time.
struct SpeakerContextInterval {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool active_call = false;
  bool calendar_call = false;
  std::optional<bool> mic_isolated;
  bool shared_microphone = false;
  std::string title;
  std::vector<std::string> self_names;
  std::vector<RenderTranscriptHuman> participants;
  bool operator==(const SpeakerContextInterval&) const = default;
};
constexpr auto json_schema(json::tag<SpeakerContextInterval>) {
  using I = SpeakerContextInterval;
  return json::record<I>(
      "SpeakerContextInterval", json::field("start_ms", &I::start_ms), json::field("end_ms", &I::end_ms),
      json::field("active_call", &I::active_call), json::field("calendar_call", &I::calendar_call),
      json::field("mic_isolated", &I::mic_isolated).skip_if_none(),
      json::field("shared_microphone", &I::shared_microphone), json::field("title", &I::title),
      json::field("self_names", &I::self_names), json::field("participants", &I::participants));
}

struct SpeakerContext {
  std::vector<SpeakerContextInterval> intervals;
  bool operator==(const SpeakerContext&) const = default;
};
constexpr auto json_schema(json::tag<SpeakerContext>) {
  return json::record<SpeakerContext>("SpeakerContext",
                                      json::field("intervals", &SpeakerContext::intervals));
}

enum class SpeakerResolutionReason {
  personal_microphone,
  virtual_meeting_microphone,
  sole_remote_participant,
  one_on_one_title,
};
constexpr auto json_schema(json::tag<SpeakerResolutionReason>) {
  using enum SpeakerResolutionReason;
  return json::string_enum<SpeakerResolutionReason>({{"personal_microphone", personal_microphone},
                                                     {"virtual_meeting_microphone", virtual_meeting_microphone},
                                                     {"sole_remote_participant", sole_remote_participant},
                                                     {"one_on_one_title", one_on_one_title}});
}

// A guessed speaker; `human_id` is written as null when absent.
struct ProvisionalSpeakerLabel {
  std::string name;
  std::optional<std::string> human_id;
  SpeakerResolutionReason reason = SpeakerResolutionReason::personal_microphone;
  bool operator==(const ProvisionalSpeakerLabel&) const = default;
};
constexpr auto json_schema(json::tag<ProvisionalSpeakerLabel>) {
  return json::record<ProvisionalSpeakerLabel>(
      "ProvisionalSpeakerLabel", json::field("name", &ProvisionalSpeakerLabel::name),
      json::field("human_id", &ProvisionalSpeakerLabel::human_id),
      json::field("reason", &ProvisionalSpeakerLabel::reason));
}

// One labelled segment of a rendered transcript.
struct RenderedTranscriptSegment {
  std::optional<ProvisionalSpeakerLabel> provisional_speaker;
  std::string id;
  SegmentKey key;
  std::string speaker_label;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::vector<SegmentWord> words;  // display pieces, in time order
  bool operator==(const RenderedTranscriptSegment&) const = default;
};
constexpr auto json_schema(json::tag<RenderedTranscriptSegment>) {
  using S = RenderedTranscriptSegment;
  return json::record<S>(
      "RenderedTranscriptSegment",
      json::field("provisional_speaker", &S::provisional_speaker).skip_if_none(),
      json::field("id", &S::id), json::field("key", &S::key),
      json::field("speaker_label", &S::speaker_label), json::field("start_ms", &S::start_ms),
      json::field("end_ms", &S::end_ms), json::field("text", &S::text), json::field("words", &S::words));
}

// Cuts segments at interval changes, attaches provisional labels where the facts allow a guess
// (never to a segment that names a person) and renumbers the segments that stay anonymous.
// Interval times are absolute; segment times are relative to time_base_ms.
std::vector<RenderedTranscriptSegment> apply_speaker_context(
    std::vector<RenderedTranscriptSegment> segments, const SpeakerContext& context,
    std::int64_t time_base_ms, const std::optional<std::string>& self_human_id,
    const std::vector<RenderTranscriptHuman>& humans);

// The other person of a two-person meeting title ("[Ada <> Me]", "김철수 이영희"), or nothing.
std::optional<std::string> other_person_of_title(std::string_view title,
                                                 const std::vector<std::string>& self_names);

}  // namespace transcript
