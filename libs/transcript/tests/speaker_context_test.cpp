// Provisional speaker labels from the meeting context, and the title analysis.
#include <gtest/gtest.h>

#include "transcript/speaker_context.hpp"

namespace transcript {
namespace {

RenderedTranscriptSegment segment(std::string id, ChannelProfile channel, std::optional<std::int32_t> speaker,
                                  std::vector<std::pair<std::int64_t, std::int64_t>> spans,
                                  std::optional<std::string> human = {}) {
  RenderedTranscriptSegment out;
  out.id = std::move(id);
  out.key = {channel, speaker, std::move(human)};
  out.speaker_label = "input label";
  for (const auto& [start, end] : spans) {
    out.words.push_back({" w" + std::to_string(start), start, end, channel, true, "id" + std::to_string(start)});
  }
  out.start_ms = out.words.empty() ? 0 : out.words.front().start_ms;
  out.end_ms = out.words.empty() ? 0 : out.words.back().end_ms;
  return out;
}

SpeakerContextInterval interval(std::int64_t start, std::int64_t end) {
  SpeakerContextInterval out;
  out.start_ms = start;
  out.end_ms = end;
  return out;
}

const std::vector<RenderTranscriptHuman> kHumans{{"me", "  Mia  "}, {"bo", "Bo"}, {"me", "Later"}};

TEST(ApplySpeakerContext, NoIntervalsOnlyRenumbers) {
  const auto out = apply_speaker_context(
      {segment("a", ChannelProfile::DirectMic, {}, {{0, 10}}), segment("b", ChannelProfile::RemoteParty, {}, {{20, 30}}),
       segment("c", ChannelProfile::DirectMic, {}, {{40, 50}}), segment("d", ChannelProfile::RemoteParty, 0, {{60, 70}}, "bo")},
      {}, 0, "me", kHumans);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].speaker_label, "Speaker 1");
  EXPECT_EQ(out[1].speaker_label, "Speaker 2");
  EXPECT_EQ(out[2].speaker_label, "Speaker 1");
  EXPECT_EQ(out[3].speaker_label, "input label");
  EXPECT_EQ(out[0].text, "w0");
}

TEST(ApplySpeakerContext, MicrophoneLabels) {
  struct Case {
    const char* what;
    bool shared, call;
    std::optional<bool> isolated;
    std::optional<std::string> self;
    std::optional<SpeakerResolutionReason> reason;
  } const cases[] = {
      {"isolated", false, false, true, "me", SpeakerResolutionReason::personal_microphone},
      {"isolated in a call", false, true, true, "me", SpeakerResolutionReason::personal_microphone},
      {"shared wins", true, true, true, "me", {}},
      {"call with one mic speaker", false, true, {}, "me", SpeakerResolutionReason::virtual_meeting_microphone},
      {"no call", false, false, false, "me", {}},
      {"blank self", false, true, true, "  ", {}},
      {"no self", false, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    auto in = interval(1000, 2000);
    in.shared_microphone = c.shared;
    in.active_call = c.call;
    in.mic_isolated = c.isolated;
    const auto out = apply_speaker_context({segment("a", ChannelProfile::DirectMic, 0, {{0, 100}})}, {{in}}, 1000,
                                           c.self, kHumans);
    ASSERT_EQ(out.size(), 1u) << c.what;
    if (!c.reason) {
      EXPECT_FALSE(out[0].provisional_speaker) << c.what;
      EXPECT_EQ(out[0].speaker_label, "Speaker 1") << c.what;
      continue;
    }
    ASSERT_TRUE(out[0].provisional_speaker) << c.what;
    EXPECT_EQ(*out[0].provisional_speaker, (ProvisionalSpeakerLabel{"Mia", "me", *c.reason})) << c.what;
    EXPECT_EQ(out[0].speaker_label, "Mia") << c.what;
  }
}

TEST(ApplySpeakerContext, TwoMicrophoneSpeakersInACallGiveNoLabelAndUnknownSelfIsYou) {
  auto in = interval(0, 1000);
  in.calendar_call = true;
  const auto out = apply_speaker_context({segment("a", ChannelProfile::DirectMic, 0, {{0, 10}}),
                                          segment("b", ChannelProfile::DirectMic, 1, {{20, 30}}, "someone")},
                                         {{in}}, 0, "me", kHumans);
  EXPECT_FALSE(out[0].provisional_speaker);
  const auto alone = apply_speaker_context({segment("a", ChannelProfile::DirectMic, 0, {{0, 10}})}, {{in}}, 0,
                                           "stranger", {{"stranger", " "}});
  ASSERT_TRUE(alone[0].provisional_speaker);
  EXPECT_EQ(alone[0].provisional_speaker->name, "You");
  EXPECT_EQ(alone[0].provisional_speaker->human_id, "stranger");
}

TEST(ApplySpeakerContext, RemoteLabels) {
  auto in = interval(0, 1000);
  in.active_call = true;
  in.participants = {{"me", "Mia"}, {"", "Nobody"}, {"bo", " Bo "}, {"bo", "Other"}};
  auto out = apply_speaker_context({segment("a", ChannelProfile::RemoteParty, {}, {{0, 10}})}, {{in}}, 0, "me", kHumans);
  ASSERT_TRUE(out[0].provisional_speaker);
  EXPECT_EQ(*out[0].provisional_speaker,
            (ProvisionalSpeakerLabel{"Bo", "bo", SpeakerResolutionReason::sole_remote_participant}));

  in.participants = {{"bo", ""}, {"bo", "Named later"}};
  out = apply_speaker_context({segment("a", ChannelProfile::RemoteParty, {}, {{0, 10}})}, {{in}}, 0, "me", kHumans);
  EXPECT_FALSE(out[0].provisional_speaker);

  in.participants = {{"me", "Mia"}};
  in.title = "[Ada Lovelace <> mia]";
  in.self_names = {" MIA "};
  out = apply_speaker_context({segment("a", ChannelProfile::RemoteParty, {}, {{0, 10}})}, {{in}}, 0, "me", kHumans);
  ASSERT_TRUE(out[0].provisional_speaker);
  EXPECT_EQ(*out[0].provisional_speaker,
            (ProvisionalSpeakerLabel{"Ada Lovelace", {}, SpeakerResolutionReason::one_on_one_title}));

  in.participants = {{"x", "X"}, {"y", "Y"}};
  out = apply_speaker_context({segment("a", ChannelProfile::RemoteParty, {}, {{0, 10}})}, {{in}}, 0, "me", kHumans);
  EXPECT_FALSE(out[0].provisional_speaker);

  in.active_call = false;
  in.participants = {{"bo", "Bo"}};
  out = apply_speaker_context({segment("a", ChannelProfile::RemoteParty, {}, {{0, 10}}),
                               segment("b", ChannelProfile::MixedCapture, {}, {{20, 30}})},
                              {{in}}, 0, "me", kHumans);
  EXPECT_FALSE(out[0].provisional_speaker);
  EXPECT_FALSE(out[1].provisional_speaker);
}

TEST(ApplySpeakerContext, CutsAtIntervalChangesAndOverlaps) {
  auto first = interval(0, 100);
  first.mic_isolated = true;
  auto second = interval(200, 300);
  second.mic_isolated = true;
  auto overlap = interval(250, 400);
  // Words: in first; in first; in second only; in second and overlap (none); in overlap only.
  const auto out = apply_speaker_context(
      {segment("s", ChannelProfile::DirectMic, {}, {{0, 10}, {20, 100}, {200, 240}, {260, 270}, {350, 360}}),
       segment("named", ChannelProfile::DirectMic, {}, {{0, 10}, {200, 210}}, "bo")},
      {{first, second, overlap}}, 0, "me", kHumans);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].id, "s:0");
  EXPECT_EQ(out[0].text, "w0 w20");
  EXPECT_EQ(out[0].end_ms, 100);
  EXPECT_TRUE(out[0].provisional_speaker);
  EXPECT_EQ(out[1].id, "s:200");
  EXPECT_TRUE(out[1].provisional_speaker);
  EXPECT_EQ(out[2].id, "s:260");
  EXPECT_FALSE(out[2].provisional_speaker);
  EXPECT_EQ(out[2].speaker_label, "Speaker 1");
  EXPECT_EQ(out[3].id, "s:350");
  EXPECT_FALSE(out[3].provisional_speaker);  // overlap interval: not isolated, no call
  EXPECT_EQ(out[4].id, "named");
  EXPECT_EQ(out[4].speaker_label, "input label");

  const auto whole = apply_speaker_context({segment("s", ChannelProfile::DirectMic, {}, {{0, 100}})},
                                           {{first}}, 0, "me", kHumans);
  EXPECT_EQ(whole[0].id, "s");
  const auto empty_interval = apply_speaker_context({segment("s", ChannelProfile::DirectMic, {}, {{5, 5}})},
                                                    {{interval(5, 5)}}, 0, "me", kHumans);
  EXPECT_FALSE(empty_interval[0].provisional_speaker);
  EXPECT_TRUE(apply_speaker_context({segment("s", ChannelProfile::DirectMic, {}, {})}, {{first}}, 0, "me", kHumans)
                  .empty());
}

TEST(ApplySpeakerContext, NumbersByChannelAndSpeakerAndSaturatesTimes) {
  const auto out = apply_speaker_context(
      {segment("a", ChannelProfile::DirectMic, 1, {{0, 10}}), segment("b", ChannelProfile::RemoteParty, 1, {{20, 30}}),
       segment("c", ChannelProfile::DirectMic, {}, {{40, 50}})},
      {{interval(0, 10)}}, std::numeric_limits<std::int64_t>::max(), "me", kHumans);
  EXPECT_EQ(out[0].speaker_label, "Speaker 1");
  EXPECT_EQ(out[1].speaker_label, "Speaker 2");
  EXPECT_EQ(out[2].speaker_label, "Speaker 3");
}

TEST(TitleAnalysis, Table) {
  const std::vector<std::string> self{"mia", "  "};
  struct Case {
    const char* title;
    std::optional<std::string> other;
  } const cases[] = {
      {"[Ada <> MIA]", "Ada"},
      {"Ada / Mia", "Ada"},
      {"Ada&Mia", "Ada"},
      {"【Mia × O'Brien-Smith Jr.】", "O'Brien-Smith Jr."},
      {"Ada<->Mia", "Ada"},
      {"(Ada)(Mia)", "Ada"},
      {"Ada x Bo x Mia", {}},
      {"Ada2 <> Mia", {}},
      {"Ada meets Mia", {}},
      {"Mia <> mia", {}},
      {"Ada <> Bo", {}},
      {"Mia X Zoë", "Zoë"},
      {"김철수 mia", {}},
      {"  ", {}},
      {"Ada <> ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(other_person_of_title(c.title, self), c.other) << c.title;
  EXPECT_EQ(other_person_of_title("김철수 이영희", {"이영희"}), "김철수");
  EXPECT_EQ(other_person_of_title("김철수 이", {"이"}), std::nullopt);
}

}  // namespace
}  // namespace transcript
