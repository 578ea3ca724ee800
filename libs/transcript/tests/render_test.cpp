// Rendering stored transcripts into labelled segments.
#include <gtest/gtest.h>

#include "transcript/render.hpp"

namespace transcript {
namespace {

RenderTranscriptWordInput word(std::string id, std::string text, std::int64_t start, std::int32_t channel = 0,
                               std::optional<std::int32_t> speaker = {}) {
  return {std::move(id), std::move(text), start, start + 100, channel, speaker};
}

std::vector<std::string> labels_of(const std::vector<RenderedTranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) out.push_back(segment.speaker_label + ": " + segment.text);
  return out;
}

TEST(RenderTranscript, EmptyRequestsGiveNothing) {
  EXPECT_TRUE(render_transcript({}).empty());
  RenderTranscriptRequest with_context;
  with_context.speaker_context = SpeakerContext{};
  EXPECT_TRUE(render_transcript(with_context).empty());
}

TEST(RenderTranscript, TranscriptsShareOneTimeLine) {
  RenderTranscriptRequest request;
  request.transcripts = {{4000, {word("b", "second", 0, 1)}, {}},
                         {1000, {word("a", "first", 0, 0)}, {}},
                         {{}, {word("c", "loose", 500, 7)}, {}}};
  const auto out = render_transcript(request);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "0:none:none:a:a");
  EXPECT_EQ(out[0].start_ms, 0);
  EXPECT_EQ(out[1].text, "loose");
  EXPECT_EQ(out[1].start_ms, 500);
  EXPECT_EQ(out[2].start_ms, 3000);
  EXPECT_EQ(labels_of(out), (std::vector<std::string>{"Speaker 1: first", "Speaker 2: loose", "Speaker 3: second"}));
}

TEST(RenderTranscript, DefaultAssignmentsNameSelfAndTheOtherParticipant) {
  RenderTranscriptRequest request;
  request.transcripts = {{0, {word("a", "hi", 0, 0), word("b", "hello", 5000, 1)}, {}}};
  request.self_human_id = "u";
  request.participant_human_ids = {"u", "p"};
  request.humans = {{"u", "Uma"}, {"p", "Pat"}, {"p", "Patricia"}};
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"Uma: hi", "Patricia: hello"}));

  request.participant_human_ids = {"u", "p", "p"};
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"Uma: hi", "Speaker 1: hello"}));

  request.humans.clear();
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"u: hi", "Speaker 1: hello"}));
}

TEST(RenderTranscript, AnonymousMicrophoneIsYouWithoutContextAndNumberedWithIt) {
  RenderTranscriptRequest request;
  request.transcripts = {{0, {word("a", "hi", 0, 0, 0)}, {}}};
  request.self_human_id = "";
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"You: hi"}));
  request.speaker_context = SpeakerContext{};
  request.self_human_id = "u";
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"Speaker 1: hi"}));
}

TEST(RenderTranscript, NumberingLimitAndBlankSegmentsTakingNumbers) {
  RenderTranscriptRequest request;
  request.participant_human_ids = {"p", "q"};
  request.transcripts = {{0,
                          {word("a", "one", 0, 1, 0), word("b", "two", 5000, 1, 1), word("c", "three", 10000, 1, 2)},
                          {}}};
  EXPECT_EQ(labels_of(render_transcript(request)),
            (std::vector<std::string>{"Speaker 1: one", "Speaker 2: two", "Speaker 2: three"}));
  request.participant_human_ids = {"p"};
  request.transcripts[0].words[1].text = "  ";
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"Speaker 1: one", "Speaker 3: three"}));
}

TEST(RenderTranscript, EqualStartsKeepTranscriptOrderAndUnknownHumansShowTheirId) {
  RenderTranscriptRequest request;
  request.transcripts = {{0, {word("a", "x", 0, 1)}, {{"ghost", ChannelScope{ChannelProfile::DirectMic}}}},
                         {0, {word("b", "y", 0, 0)}, {}}};
  request.speaker_context = SpeakerContext{};
  const auto out = render_transcript(request);
  EXPECT_EQ(labels_of(out), (std::vector<std::string>{"Speaker 1: x", "Speaker 2: y"}));

  // With a context only the transcript's own channel assignments apply, on their channels.
  request.transcripts = {{0, {word("a", "x", 0, 1)}, {{"ghost", ChannelScope{ChannelProfile::RemoteParty}}}}};
  EXPECT_EQ(labels_of(render_transcript(request)), (std::vector<std::string>{"ghost: x"}));
}

TEST(RenderTranscript, ShortSegmentsAreAbsorbedWithoutContext) {
  RenderTranscriptRequest request;
  request.transcripts = {{0,
                          {word("a", "one", 0, 1, 0), word("b", "two", 100, 1, 0), word("c", "three", 200, 1, 0),
                           word("d", "uh", 300, 1, 1), word("e", "four", 400, 1, 0)},
                          {}}};
  EXPECT_EQ(labels_of(render_transcript(request)),
            (std::vector<std::string>{"Speaker 1: one two three four", "Speaker 2: uh"}));
}

TEST(RenderTranscript, PreviewOnlyRelabelsNamedSegments) {
  RenderedTranscriptSegment named;
  named.id = "n";
  named.key = {ChannelProfile::RemoteParty, {}, "p"};
  named.speaker_label = "old";
  named.text = "hi";
  RenderedTranscriptSegment anonymous = named;
  anonymous.id = "a";
  anonymous.key.speaker_human_id.reset();
  RenderTranscriptRequest request;
  request.preview = std::vector{named, anonymous};
  request.humans = {{"p", "Pat"}, {"p", "Later"}};
  request.transcripts = {{0, {word("x", "ignored", 0)}, {}}};
  auto out = render_transcript(request);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].speaker_label, "Pat");
  EXPECT_EQ(out[1], anonymous);

  request.humans.clear();
  EXPECT_EQ(render_transcript(request)[0].speaker_label, "p");
}

TEST(RenderTranscript, PreviewWithContextUsesTheTimeBase) {
  RenderedTranscriptSegment mic;
  mic.id = "m";
  mic.key = {ChannelProfile::DirectMic, {}, {}};
  mic.words = {{"hi", 0, 100, ChannelProfile::DirectMic, true, "w"}};
  SpeakerContextInterval isolated;
  isolated.start_ms = 5000;
  isolated.end_ms = 6000;
  isolated.mic_isolated = true;
  RenderTranscriptRequest request;
  request.preview = std::vector{mic};
  request.speaker_context = SpeakerContext{{isolated}};
  request.self_human_id = "u";
  request.transcripts = {{5000, {}, {}}};
  const auto out = render_transcript(request);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].provisional_speaker);
  EXPECT_EQ(out[0].speaker_label, "You");
}

TEST(UnknownSpeakerNumbers, LimitCapsNewNumbers) {
  UnknownSpeakerNumbering numbering;
  numbering.limit = 2;
  const SegmentKey a{ChannelProfile::RemoteParty, 0, {}}, b{ChannelProfile::RemoteParty, 1, {}},
      c{ChannelProfile::RemoteParty, 2, {}}, d{ChannelProfile::DirectMic, 0, {}};
  EXPECT_EQ(unknown_speaker_number(numbering, a), 1u);
  EXPECT_EQ(unknown_speaker_number(numbering, b), 2u);
  EXPECT_EQ(unknown_speaker_number(numbering, c), 2u);
  EXPECT_EQ(unknown_speaker_number(numbering, a), 1u);
  EXPECT_EQ(unknown_speaker_number(numbering, d), 2u);
}

}  // namespace
}  // namespace transcript
