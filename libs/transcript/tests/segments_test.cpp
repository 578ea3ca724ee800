// Grouping words into speaker segments.
#include <gtest/gtest.h>

#include "transcript/segments.hpp"
#include "word_fixtures.hpp"

namespace transcript {
namespace {

using testing::final_word;
using testing::partial_word;

// "<channel>/<speaker or ->/<human or ->: ids or texts" per segment.
std::vector<std::string> describe(const std::vector<CollectedSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) {
    std::string line = std::to_string(static_cast<int>(segment.key.channel)) + "/" +
                       (segment.key.speaker_index ? std::to_string(*segment.key.speaker_index) : "-") + "/" +
                       segment.key.speaker_human_id.value_or("-") + ":";
    for (const auto& word : segment.words) line += " " + word.id.value_or("~" + word.text);
    out.push_back(line);
  }
  return out;
}

const IdentityAssignment kMicIsAda{"ada", ChannelScope{ChannelProfile::DirectMic}};
const IdentityAssignment kRemoteIsBo{"bo", ChannelScope{ChannelProfile::RemoteParty}};

TEST(CollectSegments, NoWordsNoSegments) {
  EXPECT_TRUE(collect_segments({}, {}, std::vector{kMicIsAda}, std::nullopt).empty());
}

TEST(CollectSegments, ChannelAssignmentJoinsSpeakersOnlyOnSingleSpeakerChannels) {
  const std::vector words{final_word("a", "x", 0, 10, 0, 0), final_word("b", "x", 20, 30, 0, 1),
                          final_word("c", "x", 40, 50, 1, 0), final_word("d", "x", 60, 70, 1, 1)};
  const std::vector assignments{kMicIsAda, kRemoteIsBo};
  EXPECT_EQ(describe(collect_segments(words, {}, assignments, std::nullopt)),
            (std::vector<std::string>{"0/0/ada: a b", "1/0/-: c", "1/1/-: d"}));
  SegmentOptions both;
  both.single_speaker_channels = std::vector{ChannelProfile::DirectMic, ChannelProfile::RemoteParty};
  EXPECT_EQ(describe(collect_segments(words, {}, assignments, both)),
            (std::vector<std::string>{"0/0/ada: a b", "1/0/bo: c d"}));
  SegmentOptions none;
  none.single_speaker_channels = std::vector<ChannelProfile>{};
  EXPECT_EQ(describe(collect_segments(words, {}, assignments, none)),
            (std::vector<std::string>{"0/0/-: a", "0/1/-: b", "1/0/-: c", "1/1/-: d"}));
}

TEST(CollectSegments, WordsAssignmentWinsThenChannelSpeakerLaterWins) {
  const std::vector words{final_word("a", "x", 0, 10, 1, 2), final_word("b", "x", 20, 30, 1, 2),
                          final_word("c", "x", 40, 50, 1, 2)};
  const std::vector<IdentityAssignment> assignments{
      {"first", ChannelSpeakerScope{ChannelProfile::RemoteParty, 2}},
      {"second", ChannelSpeakerScope{ChannelProfile::RemoteParty, 2}},
      {"cy", WordsScope{{"b", "nobody"}}}};
  EXPECT_EQ(describe(collect_segments(words, {}, assignments, std::nullopt)),
            (std::vector<std::string>{"1/2/second: a", "1/2/cy: b", "1/2/second: c"}));
}

TEST(CollectSegments, PausesSplitOnlyAnonymousRuns) {
  const auto run = [](std::optional<std::int32_t> speaker, std::int64_t pause) {
    const std::vector words{final_word("a", "x", 0, 10, 0, speaker),
                            final_word("b", "x", 10 + pause, 20 + pause, 0, speaker)};
    return collect_segments(words, {}, {}, std::nullopt).size();
  };
  EXPECT_EQ(run(0, 3001), 1u);  // split by the pause, merged again: same speaker
  EXPECT_EQ(run({}, 3001), 2u);
  EXPECT_EQ(run({}, 3000), 1u);
  SegmentOptions short_gap;
  short_gap.max_gap_ms = 5;
  const std::vector words{final_word("a", "x", 0, 10), final_word("b", "x", 16, 20)};
  EXPECT_EQ(collect_segments(words, {}, {}, short_gap).size(), 2u);
}

TEST(CollectSegments, PartialWordsFollowTheLastSpeakerOfTheirChannel) {
  const std::vector finals{final_word("a", "x", 0, 10, 1, 3)};
  const std::vector partials{partial_word("p", 0, 5, 1, 7), partial_word("q", 20, 30, 1, 9),
                             partial_word("r", 25, 35, 0, 4)};
  EXPECT_EQ(describe(collect_segments(finals, partials, {}, std::nullopt)),
            (std::vector<std::string>{"1/3/-: a ~p ~q", "0/4/-: ~r"}));
}

TEST(CollectSegments, AlternatingChannelsAlternateSegments) {
  const std::vector words{final_word("a", "x", 0, 10, 0), final_word("b", "x", 5, 15, 1),
                          final_word("c", "x", 20, 30, 0)};
  EXPECT_EQ(describe(collect_segments(words, {}, {}, std::nullopt)),
            (std::vector<std::string>{"0/-/-: a", "1/-/-: b", "0/-/-: c"}));
}

TEST(CollectSegments, ShortSegmentsJoinANeighbourOfTheirKey) {
  SegmentOptions absorb;
  absorb.short_segment_max_words = 3;
  absorb.short_segment_max_ms = 1500;
  // A long, B short, A short: the short A joins the long A; B stays.
  const std::vector words{final_word("a1", "x", 0, 1000, 1, 0),    final_word("a2", "x", 1000, 2000, 1, 0),
                          final_word("a3", "x", 2000, 3000, 1, 0), final_word("b1", "x", 3000, 3100, 1, 1),
                          final_word("a4", "x", 3100, 3200, 1, 0)};
  EXPECT_EQ(describe(collect_segments(words, {}, {}, absorb)),
            (std::vector<std::string>{"1/0/-: a1 a2 a3 a4", "1/1/-: b1"}));
  // A short segment between two long segments of other keys stays.
  const std::vector lone{final_word("a1", "x", 0, 2000, 1, 0), final_word("b1", "x", 2000, 2100, 1, 1),
                         final_word("c1", "x", 2100, 4000, 1, 2)};
  EXPECT_EQ(collect_segments(lone, {}, {}, absorb).size(), 3u);
  // Searching forwards puts the words in front.
  const std::vector front{final_word("a1", "x", 0, 100, 1, 0), final_word("b1", "x", 100, 200, 1, 1),
                          final_word("a2", "x", 200, 2000, 1, 0), final_word("c", "x", 2000, 4000, 1, 2)};
  EXPECT_EQ(describe(collect_segments(front, {}, {}, absorb)),
            (std::vector<std::string>{"1/1/-: b1", "1/0/-: a1 a2", "1/2/-: c"}));
}

TEST(CollectSegments, EqualStartsPutFinalWordsFirstAndMapOddChannelsToMixed) {
  const std::vector finals{final_word("f", "x", 100, 110, 7)};
  const std::vector partials{partial_word("p", 100, 105, -1)};
  const auto segments = collect_segments(finals, partials, {}, std::nullopt);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].key.channel, ChannelProfile::MixedCapture);
  EXPECT_EQ(segments[0].words[0].id, "f");
  EXPECT_FALSE(segments[0].words[1].is_final);
}

}  // namespace
}  // namespace transcript
