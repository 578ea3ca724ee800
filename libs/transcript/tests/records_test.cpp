// JSON forms of the transcript records: writer goldens and the readers of render requests.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/json.hpp"
#include "transcript/delta.hpp"
#include "transcript/live_segments.hpp"
#include "transcript/render.hpp"
#include "transcript/vtt_word.hpp"
#include "transcript/words.hpp"

namespace transcript {
namespace {

TEST(RecordWriters, LeaveAbsentOptionalsOutAndKeepDeclarationOrder) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(json::to_text(FinalizedWord{"w1", "hello", 1200, 1480, 0, WordState::final, 0}),
            R"({"id":"w1","text":"hello","start_ms":1200,"end_ms":1480,"channel":0,"state":"final","speaker_index":0})");
  EXPECT_EQ(json::to_text(FinalizedWord{"w2", "hi", -5, max, 1, WordState::pending, {}}),
            R"({"id":"w2","text":"hi","start_ms":-5,"end_ms":9223372036854775807,"channel":1,"state":"pending"})");
  EXPECT_EQ(json::to_text(PartialWord{"wor", 1500, 1600, 1, {}}),
            R"({"text":"wor","start_ms":1500,"end_ms":1600,"channel":1})");
  EXPECT_EQ(json::to_text(SegmentKey{ChannelProfile::RemoteParty, 1, {}}),
            R"({"channel":"RemoteParty","speaker_index":1})");
  EXPECT_EQ(json::to_text(SegmentKey{ChannelProfile::DirectMic, {}, "h1"}),
            R"({"channel":"DirectMic","speaker_human_id":"h1"})");
  EXPECT_EQ(json::to_text(SegmentKey{ChannelProfile::MixedCapture, {}, {}}), R"({"channel":"MixedCapture"})");
  EXPECT_EQ(json::to_text(SegmentWord{"hello", 1200, 1480, ChannelProfile::DirectMic, true, "w1"}),
            R"({"text":"hello","start_ms":1200,"end_ms":1480,"channel":"DirectMic","is_final":true,"id":"w1"})");
  EXPECT_EQ(json::to_text(SegmentWord{"wo", 1, 2, ChannelProfile::RemoteParty, false, {}}),
            R"({"text":"wo","start_ms":1,"end_ms":2,"channel":"RemoteParty","is_final":false})");
}

TEST(RecordWriters, LiveRecordsWriteEveryKey) {
  LiveTranscriptDelta empty;
  EXPECT_EQ(json::to_text(empty), R"({"new_words":[],"replaced_ids":[],"partials":[]})");
  LiveTranscriptSegment segment{"0:none:none:w1:w1", {ChannelProfile::DirectMic, {}, {}}, 0, 10, "hi",
                                {{"hi", 0, 10, ChannelProfile::DirectMic, true, "w1"}}};
  EXPECT_EQ(json::to_text(LiveTranscriptSegmentDelta{{segment}, {"x"}}),
            R"({"upserts":[{"id":"0:none:none:w1:w1","key":{"channel":"DirectMic"},"start_ms":0,"end_ms":10,)"
            R"("text":"hi","words":[{"text":"hi","start_ms":0,"end_ms":10,"channel":"DirectMic","is_final":true,"id":"w1"}]}],)"
            R"("removed_ids":["x"]})");
}

TEST(RecordWriters, RenderedSegmentWritesProvisionalHumanIdAsNull) {
  RenderedTranscriptSegment segment;
  segment.id = "s";
  segment.key = {ChannelProfile::RemoteParty, {}, {}};
  segment.speaker_label = "Ada";
  segment.text = "hi";
  segment.provisional_speaker = ProvisionalSpeakerLabel{"Ada", {}, SpeakerResolutionReason::one_on_one_title};
  EXPECT_EQ(json::to_text(segment),
            R"({"provisional_speaker":{"name":"Ada","human_id":null,"reason":"one_on_one_title"},"id":"s",)"
            R"("key":{"channel":"RemoteParty"},"speaker_label":"Ada","start_ms":0,"end_ms":0,"text":"hi","words":[]})");
  segment.provisional_speaker.reset();
  EXPECT_EQ(json::to_text(segment).substr(0, 9), R"({"id":"s")");
  EXPECT_EQ(json::to_text(IdentityAssignment{"h", ChannelSpeakerScope{ChannelProfile::RemoteParty, 2}}),
            R"({"human_id":"h","scope":{"kind":"channel_speaker","channel":"RemoteParty","speaker_index":2}})");
}

TEST(ChannelProfiles, OnlyZeroAndOneHaveTheirOwnProfile) {
  EXPECT_EQ(channel_profile_of(0), ChannelProfile::DirectMic);
  EXPECT_EQ(channel_profile_of(1), ChannelProfile::RemoteParty);
  for (const int channel : {2, 7, -1, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(channel_profile_of(channel), ChannelProfile::MixedCapture) << channel;
  }
  EXPECT_NE((SegmentKey{ChannelProfile::DirectMic, {}, {}}), (SegmentKey{ChannelProfile::DirectMic, 0, {}}));
  EXPECT_NE((SegmentKey{ChannelProfile::DirectMic, {}, "H"}), (SegmentKey{ChannelProfile::DirectMic, {}, "h"}));
}

template <class T>
std::string read_error(const std::string& text) {
  const auto value = nlohmann::json::parse(text);
  const auto read = json::from_value<T>(value);
  return read ? std::string("ok") : read.error().to_string();
}

struct ReadCase {
  const char* what;
  std::string (*read)(const std::string&);
  const char* input;
  const char* expected;  // "ok" or the error text
};

const ReadCase kReadCases[] = {
    {"camelCase keys are skipped", read_error<RenderTranscriptWordInput>,
     R"({"id":"w","text":"t","startMs":1,"endMs":2,"channel":0})", "missing field `start_ms`"},
    {"lower-case profile", read_error<SegmentKey>, R"({"channel":"directmic"})",
     "unknown variant `directmic`, expected one of `DirectMic`, `RemoteParty`, `MixedCapture`"},
    {"profile as a one-key map", read_error<SegmentKey>, R"({"channel":{"DirectMic":null}})", "ok"},
    {"profile map with two keys", read_error<SegmentKey>, R"({"channel":{"DirectMic":null,"RemoteParty":null}})",
     "invalid value: map, expected map with a single key"},
    {"nulls for optionals", read_error<SegmentKey>,
     R"({"channel":"RemoteParty","speaker_index":null,"speaker_human_id":null})", "ok"},
    {"speaker index beyond i32", read_error<SegmentKey>, R"({"channel":"DirectMic","speaker_index":2147483648})",
     "invalid value: integer `2147483648`, expected i32"},
    {"fraction for an integer", read_error<RenderTranscriptWordInput>,
     R"({"id":"w","text":"t","start_ms":1200.5,"end_ms":2,"channel":0})",
     "invalid type: floating point `1200.5`, expected i64"},
    {"exponent for an integer", read_error<RenderTranscriptWordInput>,
     R"({"id":"w","text":"t","start_ms":1.2e3,"end_ms":2,"channel":0})",
     "invalid type: floating point `1200.0`, expected i64"},
    {"digits in a string", read_error<RenderTranscriptWordInput>,
     R"({"id":"w","text":"t","start_ms":"1","end_ms":2,"channel":0})",
     "invalid type: string \"1\", expected i64"},
    {"negative time", read_error<RenderTranscriptWordInput>,
     R"({"id":"w","text":"t","start_ms":-40,"end_ms":2,"channel":0,"metadata":{"x":1}})", "ok"},
    {"negative vtt time", read_error<VttWord>, R"({"text":"t","start_ms":-40,"end_ms":2})",
     "invalid value: integer `-40`, expected u64"},
    {"array key", read_error<SegmentKey>, R"(["DirectMic",null,null])", "ok"},
    {"array key too short", read_error<SegmentKey>, R"(["DirectMic",null])",
     "invalid length 2, expected struct SegmentKey with 3 elements"},
    {"array key too long", read_error<SegmentKey>, R"(["DirectMic",null,null,1])",
     "invalid length 4, expected fewer elements in array"},
    {"context as array", read_error<SpeakerContext>, R"([[]])", "ok"},
    {"context array too short", read_error<SpeakerContext>, R"([])",
     "invalid length 0, expected struct SpeakerContext with 1 element"},
    {"interval without title", read_error<SpeakerContextInterval>,
     R"({"start_ms":0,"end_ms":1,"active_call":true,"calendar_call":false,"shared_microphone":false,"self_names":[],"participants":[]})",
     "missing field `title`"},
    {"request without humans", read_error<RenderTranscriptRequest>,
     R"({"transcripts":[],"participant_human_ids":[]})", "missing field `humans`"},
    {"required null", read_error<RenderTranscriptRequest>,
     R"({"transcripts":[],"participant_human_ids":[],"humans":null})", "invalid type: null, expected a sequence"},
    {"scope array form", read_error<IdentityScope>, R"(["channel_speaker","RemoteParty",1])", "ok"},
    {"scope kind unknown", read_error<IdentityScope>, R"({"kind":"person"})",
     "unknown variant `person`, expected one of `channel`, `channel_speaker`, `words`"},
    {"scope field missing", read_error<IdentityScope>, R"({"kind":"channel_speaker","channel":"DirectMic"})",
     "missing field `speaker_index`"},
    {"reason not a wire string", read_error<ProvisionalSpeakerLabel>, R"({"name":"a","reason":"mic"})",
     "unknown variant `mic`, expected one of `personal_microphone`, `virtual_meeting_microphone`, "
     "`sole_remote_participant`, `one_on_one_title`"},
    {"preview segment array too short", read_error<RenderedTranscriptSegment>, R"([null,"id"])",
     "invalid length 2, expected struct RenderedTranscriptSegment with 8 elements"},
    {"boolean from a number", read_error<SegmentWord>,
     R"({"text":"a","start_ms":0,"end_ms":0,"channel":"DirectMic","is_final":1})",
     "invalid type: integer `1`, expected a boolean"},
};

TEST(RecordReaders, TableOfForms) {
  for (const auto& c : kReadCases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

TEST(RecordReaders, RequestTreeReadsWholeAndNullMeansNone) {
  const auto value = nlohmann::json::parse(R"({
    "preview": null, "speaker_context": {"intervals": [[0, 10, true, false, null, false, "t", [], []]]},
    "transcripts": [{"words": [["w1", "hi", 1, 2, 0, null]],
                     "assignments": [{"human_id": "h", "scope": ["words", ["w1"]]}]}],
    "participant_human_ids": ["h"], "humans": []})");
  const auto request = json::from_value<RenderTranscriptRequest>(value);
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_FALSE(request->preview);
  ASSERT_TRUE(request->speaker_context);
  EXPECT_FALSE(request->speaker_context->intervals[0].mic_isolated);
  EXPECT_EQ(request->transcripts[0].assignments[0].scope, IdentityScope(WordsScope{{"w1"}}));
  EXPECT_FALSE(request->transcripts[0].started_at);

  auto with_empty_preview = value;
  with_empty_preview["preview"] = nlohmann::json::array();
  const auto empty = json::from_value<RenderTranscriptRequest>(with_empty_preview);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->preview);
  EXPECT_TRUE(empty->preview->empty());
}

TEST(RecordReaders, RenderedSegmentReadsBackFromItsWrittenForm) {
  RenderedTranscriptSegment segment{ProvisionalSpeakerLabel{"You", "me", SpeakerResolutionReason::personal_microphone},
                                    "0:none:none:w1:w2",
                                    {ChannelProfile::DirectMic, {}, {}},
                                    "You",
                                    0,
                                    20,
                                    "a b",
                                    {{"a", 0, 10, ChannelProfile::DirectMic, true, "w1"},
                                     {" b", 10, 20, ChannelProfile::DirectMic, false, {}}}};
  const auto read = json::from_text<RenderedTranscriptSegment>(json::to_text(segment));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, segment);
}

}  // namespace
}  // namespace transcript
