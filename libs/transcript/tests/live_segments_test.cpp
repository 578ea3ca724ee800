// The live segment window: applying deltas, limits, and reporting only what changed.
#include <gtest/gtest.h>

#include "transcript/arithmetic.hpp"
#include "transcript/live_segments.hpp"
#include "word_fixtures.hpp"

namespace transcript {
namespace {

using testing::final_word;
using testing::partial_word;

TEST(SegmentTextPiece, Table) {
  struct Case {
    const char* text;
    bool first;
    const char* piece;
  } const cases[] = {
      {"Hello", true, "Hello"},   {",", false, ","},         {"world", false, " world"},
      {" world", false, " world"}, {"\tworld", false, " world"}, {"  ", false, "  "},
      {"", false, ""},            {"  hi", true, "hi"},       {"'s", false, "'s"},
      {"]x", false, "]x"},        {"-x", false, " -x"},       {"hi ", false, " hi "},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_text_piece(c.text, c.first), c.piece) << c.text;
}

TEST(LiveSegmentId, FormsFromKeyAndEdgeWords) {
  const std::vector<SegmentWord> finals{{"a", 0, 1, ChannelProfile::DirectMic, true, "w1"},
                                        {"b", 1, 2, ChannelProfile::DirectMic, true, "w9"}};
  EXPECT_EQ(live_segment_id({ChannelProfile::DirectMic, 0, {}}, finals), "0:0:none:w1:w9");
  const std::vector<SegmentWord> partials{{"a", 1200, 1300, ChannelProfile::RemoteParty, false, {}},
                                          {"b", 1300, 1800, ChannelProfile::RemoteParty, false, {}}};
  EXPECT_EQ(live_segment_id({ChannelProfile::RemoteParty, {}, {}}, partials), "1:none:none:start:1200:end:1800");
  EXPECT_EQ(live_segment_id({ChannelProfile::MixedCapture, -3, "h"}, {}), "2:-3:h:none:none");
}

TEST(BuildLiveSegment, PiecesTextAndBlankSegments) {
  CollectedSegment segment{{ChannelProfile::DirectMic, {}, {}},
                           {{"Hello", 0, 10, ChannelProfile::DirectMic, true, "a"},
                            {",", 10, 11, ChannelProfile::DirectMic, true, "b"},
                            {"world", 12, 20, ChannelProfile::DirectMic, false, {}}}};
  const auto built = build_live_segment(segment);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->text, "Hello, world");
  EXPECT_EQ(built->words[2].text, " world");
  EXPECT_EQ(built->id, "0:none:none:a:end:20");
  EXPECT_FALSE(build_live_segment({{}, {{"  ", 0, 1, ChannelProfile::DirectMic, true, "a"}}}));
  EXPECT_FALSE(build_live_segment({{}, {}}));
}

TEST(UpsertLiveSegments, ReportsOnlyChangesAndRemovalsInByteOrder) {
  LiveSegmentState state;
  TranscriptDelta first{{final_word("w1", "hi", 0, 100, 0, 0), final_word("w5", "yo", 5000, 5100, 1)},
                        {},
                        {partial_word("the", 200, 300, 0)}};
  auto delta = upsert_live_segments(state, first);
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->upserts.size(), 2u);
  EXPECT_EQ(delta->upserts[0].id, "0:0:none:w1:end:300");
  EXPECT_EQ(delta->upserts[0].text, "hi the");
  EXPECT_TRUE(delta->removed_ids.empty());

  EXPECT_FALSE(upsert_live_segments(state, first)) << "the same delta again changes nothing";

  // The partial becomes final under a new id: the microphone segment changes its id.
  TranscriptDelta second{{final_word("w2", " the", 200, 300, 0, 0)}, {}, {}};
  delta = upsert_live_segments(state, second);
  ASSERT_TRUE(delta);
  ASSERT_EQ(delta->upserts.size(), 1u);
  EXPECT_EQ(delta->upserts[0].id, "0:0:none:w1:w2");
  EXPECT_EQ(delta->removed_ids, std::vector<std::string>{"0:0:none:w1:end:300"});

  // Replacing both words of the microphone stream removes its segment.
  delta = upsert_live_segments(state, TranscriptDelta{{}, {"w1", "w2"}, {}});
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->upserts.empty());
  EXPECT_EQ(delta->removed_ids, std::vector<std::string>{"0:0:none:w1:w2"});
  EXPECT_EQ(testing::ids(state.final_words), std::vector<std::string>{"w5"});

  // A new word with a known id replaces the stored one.
  delta = upsert_live_segments(state, TranscriptDelta{{final_word("w5", "hey", 5000, 5100, 1)}, {}, {}});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->upserts.at(0).text, "hey");
  EXPECT_EQ(state.final_words.size(), 1u);

  // Emptying the window removes every reported segment.
  delta = upsert_live_segments(state, TranscriptDelta{{}, {"w5"}, {}});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->removed_ids, std::vector<std::string>{"1:none:none:w5:w5"});
  EXPECT_FALSE(refresh_live_segments(state));
}

TEST(UpsertLiveSegments, RemovedIdsComeInByteOrder) {
  LiveSegmentState state;
  upsert_live_segments(state, {{final_word("w1", "a", 0, 10, 0, 2), final_word("w5", "b", 20, 30, 1),
                                final_word("w7", "c", 40, 50, 1)},
                               {},
                               {}});
  const auto delta = upsert_live_segments(state, {{}, {"w1", "w5", "w7"}, {}});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->removed_ids, (std::vector<std::string>{"0:2:none:w1:w1", "1:none:none:w5:w7"}));
}

TEST(UpsertLiveSegments, FullWindowDropsOldestOrTheNewcomerThatWouldBeOldest) {
  LiveSegmentState state;
  TranscriptDelta fill;
  for (int i = 0; i < 4096; ++i) {
    fill.new_words.push_back(final_word("w" + std::to_string(10000 + i), "x", 1000 + i, 1001 + i));
  }
  upsert_live_segments(state, fill);
  ASSERT_EQ(state.final_words.size(), 4096u);
  upsert_live_segments(state, {{final_word("early", "x", 5, 6)}, {}, {}});
  EXPECT_EQ(state.final_words.front().id, "w10000");
  upsert_live_segments(state, {{final_word("late", "x", 9000, 9001)}, {}, {partial_word("p", 9001, 9002)}});
  EXPECT_EQ(state.final_words.front().id, "w10001");
  EXPECT_EQ(state.final_words.back().id, "late");
  EXPECT_TRUE(state.partials.empty()) << "a full window holds no partial words";
}

TEST(UpsertLiveSegments, RetentionCutsWordsEndingBeforeTheCutoff) {
  LiveSegmentState state;
  upsert_live_segments(state, {{final_word("old", "a", 0, 999), final_word("edge", "b", 0, 1000),
                                final_word("new", "c", 1'800'000, 1'801'000)},
                               {},
                               {partial_word("gone", 0, 999), partial_word("kept", 1'801'000, 1'801'000)}});
  // The latest end is 1801000: "old" ends 1800001 ms before it, "edge" exactly 1800000.
  EXPECT_EQ(testing::ids(state.final_words), (std::vector<std::string>{"edge", "new"}));
  ASSERT_EQ(state.partials.size(), 1u);
  EXPECT_EQ(state.partials[0].text, "kept");

  // Extreme times saturate instead of overflowing.
  LiveSegmentState extreme;
  upsert_live_segments(extreme, {{final_word("min", "a", kMinI64, kMinI64)}, {}, {}});
  EXPECT_EQ(extreme.final_words.size(), 1u);
}

TEST(UpsertLiveSegments, TextBudgetTruncatesAtCodePointsAndLeavesPartialsTheRest) {
  LiveSegmentState state;
  std::string long_text(65535, 'a');
  long_text += "\xC3\xA9";  // é straddles byte 65536
  long_text += std::string(4000, 'b');
  upsert_live_segments(state, {{final_word("w", long_text, 0, 10)}, {}, {}});
  ASSERT_EQ(state.final_words.size(), 1u);
  EXPECT_EQ(state.final_words[0].text.size(), 65535u);

  LiveSegmentState tight;
  upsert_live_segments(tight, {{final_word("w", std::string(65530, 'a'), 0, 10)},
                               {},
                               {partial_word("\xC3\xA9\xC3\xA9", 20, 30), partial_word("xyz", 40, 50),
                                partial_word("\xE2\x82\xAC", 60, 70), partial_word("zz", 80, 90)}});
  // From the latest backwards: "zz" (2 used), "€" cut to 4 free bytes fits (5 used), "xyz" cut to 1
  // byte (6 used); the budget is spent and the first partial is left out.
  ASSERT_EQ(tight.partials.size(), 3u);
  EXPECT_EQ(tight.partials[0].text, "x");
  EXPECT_EQ(tight.partials[1].text, "\xE2\x82\xAC");
  EXPECT_EQ(tight.partials[2].text, "zz");

  LiveSegmentState exact;
  upsert_live_segments(exact, {{final_word("w", std::string(65536, 'a'), 0, 10)}, {}, {partial_word("p", 20, 30)}});
  EXPECT_TRUE(exact.partials.empty());

  LiveSegmentState cut_to_empty;
  upsert_live_segments(cut_to_empty, {{final_word("w", std::string(65535, 'a'), 0, 10)},
                                      {},
                                      {partial_word("b", 20, 30), partial_word("\xC3\xA9", 40, 50)}});
  // "é" does not fit in the one free byte and becomes empty; "b" then takes that byte.
  ASSERT_EQ(cut_to_empty.partials.size(), 2u);
  EXPECT_EQ(cut_to_empty.partials[0].text, "b");
  EXPECT_EQ(cut_to_empty.partials[1].text, "");
}

TEST(RefreshLiveSegments, WordsFilledInDirectlyAreTakenAfresh) {
  LiveSegmentState state;
  state.final_words = {final_word("w1", "hi", 0, 10), final_word("w2", "there", 20, 30)};
  auto delta = refresh_live_segments(state);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->upserts.at(0).text, "hi there");
  EXPECT_EQ(state.final_text_bytes, 7u);
  delta = upsert_live_segments(state, {{}, {"w2"}, {}});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->upserts.at(0).text, "hi");
  EXPECT_EQ(state.final_text_bytes, 2u);
}

TEST(RefreshLiveSegments, ChangedAssignmentsMoveSegmentsToNewIds) {
  LiveSegmentState state;
  upsert_live_segments(state, {{final_word("w1", "hi", 0, 10, 0, 0)}, {}, {}});
  state.assignments = {{"ada", ChannelScope{ChannelProfile::DirectMic}}};
  const auto delta = refresh_live_segments(state);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->upserts.at(0).id, "0:0:ada:w1:w1");
  EXPECT_EQ(delta->removed_ids, std::vector<std::string>{"0:0:none:w1:w1"});
}

// Rebuilt segments written over recycled ones (longer, with other ids, a person, more words) equal
// those built from nothing, step after step.
TEST(RecycledSegments, RebuildsOverGivenBackSegmentsEqualFreshOnes) {
  const auto drain = [] {
    while (RecycledSegments::take().words.capacity() != 0) {
    }
  };
  const auto junk = [](std::size_t words) {
    LiveTranscriptSegment segment;
    segment.id = "junk:segment:id:long:enough:to:be:on:the:heap";
    segment.key = SegmentKey{ChannelProfile::RemoteParty, 7, std::string("someone-with-a-long-id")};
    segment.text = std::string(300, 'x');
    for (std::size_t k = 0; k < words; ++k) {
      segment.words.push_back(SegmentWord{std::string(40, 'y'), 9, 99, ChannelProfile::RemoteParty, true,
                                          "junk-word-id-long-enough-" + std::to_string(k)});
    }
    return segment;
  };
  const std::vector<TranscriptDelta> steps{
      {{final_word("word-id-0000000001", "one", 0, 100, 0, 0)}, {}, {partial_word("two", 200, 300, 0, 0)}},
      {{final_word("word-id-0000000002", " two", 200, 300, 0, 0), final_word("word-id-0000000003", "x", 900, 950, 1)},
       {},
       {partial_word("three", 400, 500, 0, 0), partial_word("four", 600, 700, 0, 0)}},
      {{final_word("word-id-0000000004", "three,", 400, 500, 0, 0)}, {}, {}},
      {{}, {"word-id-0000000001"}, {partial_word("five", 800, 900, 0, 0)}},
  };
  LiveSegmentState fresh_state;
  LiveSegmentState recycled_state;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    drain();
    const auto fresh = upsert_live_segments(fresh_state, steps[i]);
    for (const std::size_t words : {1u, 12u, 3u}) RecycledSegments::give_back(junk(words));
    const auto recycled = upsert_live_segments(recycled_state, steps[i]);
    ASSERT_TRUE(fresh) << "step " << i;
    EXPECT_EQ(recycled, fresh) << "step " << i;
  }
  drain();
}

}  // namespace
}  // namespace transcript
