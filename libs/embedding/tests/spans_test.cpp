#include <embedding/spans.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace embedding {
namespace {

SpeakerKey key(std::optional<std::int64_t> label, std::int64_t channel = 0) { return {channel, label}; }

SpeakerInterval word(std::optional<std::int64_t> label, std::int64_t start, std::int64_t end,
                     std::int64_t channel = 0) {
  return {key(label, channel), start, end};
}

SpeakerSpan span(std::optional<std::int64_t> label, std::int64_t start, std::int64_t end, double score,
                 std::int64_t channel = 0) {
  return {key(label, channel), start, end, score};
}

TEST(SpanSelectionTest, Cases) {
  struct Case {
    std::string name;
    std::vector<SpeakerInterval> words;
    std::vector<SpeakerSpan> expected;
  } cases[] = {
      {"empty input", {}, {}},
      {"only empty or reversed intervals", {word(1, 500, 500), word(1, 3000, 0)}, {}},
      {"a 400 ms gap joins", {word(1, 0, 1000), word(1, 1400, 3000)}, {span(1, 0, 3000, 0.3)}},
      {"a 401 ms gap does not", {word(1, 0, 1000), word(1, 1401, 3000)}, {span(1, 1401, 3000, 0.1599)}},
      {"overlapping words of one speaker join", {word(1, 1000, 2500), word(1, 0, 1200)}, {span(1, 0, 2500, 0.25)}},
      {"a word inside the span keeps its end", {word(1, 0, 3000), word(1, 500, 1000)}, {span(1, 0, 3000, 0.3)}},
      {"another speaker cuts; the long piece is trimmed to its middle",
       {word(1, 0, 20000), word(2, 5000, 6000)},
       {span(1, 8000, 18000, 1.0), span(1, 0, 5000, 0.5)}},
      {"1499 ms is dropped, 1500 ms kept", {word(1, 0, 1499), word(2, 5000, 6500)}, {span(2, 5000, 6500, 0.15)}},
      {"10001 ms: half of the excess is 0", {word(1, 0, 10001)}, {span(1, 0, 10000, 1.0)}},
      {"12000 ms: the centred 10 s", {word(1, 100, 12100)}, {span(1, 1100, 11100, 1.0)}},
      {"6 s turn cut at 2-3 s", {word(0, 0, 6000), word(1, 2000, 3000)}, {span(0, 3000, 6000, 0.3), span(0, 0, 2000, 0.2)}},
      {"at most three, longest first, ties in time order",
       {word(1, 0, 2000), word(1, 10000, 19000), word(1, 30000, 34000), word(1, 40000, 49000), word(1, 60000, 66000)},
       {span(1, 10000, 19000, 0.9), span(1, 40000, 49000, 0.9), span(1, 60000, 66000, 0.6)}},
      {"speakers who always overlap yield nothing", {word(1, 0, 5000), word(2, 0, 5000)}, {}},
      {"another channel cuts nothing",
       {word(1, 0, 5000, 0), word(1, 1000, 4000, 1)},
       {span(1, 0, 5000, 0.5, 0), span(1, 1000, 4000, 0.3, 1)}},
      {"no label and label 0 are two speakers that cut each other",
       {word(std::nullopt, 0, 6000), word(0, 4000, 10000)},
       {span(std::nullopt, 0, 4000, 0.4), span(0, 6000, 10000, 0.4)}},
      {"touching intervals do not cut", {word(1, 0, 2000), word(2, 2000, 4000)},
       {span(1, 0, 2000, 0.2), span(2, 2000, 4000, 0.2)}},
  };
  for (const auto& c : cases) {
    const auto got = select_speaker_spans(c.words);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].speaker, c.expected[i].speaker) << c.name << " #" << i;
      EXPECT_EQ(got[i].start_ms, c.expected[i].start_ms) << c.name << " #" << i;
      EXPECT_EQ(got[i].end_ms, c.expected[i].end_ms) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(got[i].quality_score, c.expected[i].quality_score) << c.name << " #" << i;
    }
  }
}

TEST(SpanSelectionTest, ExtremeTimesDoNotOverflow) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const std::vector<SpeakerInterval> words{word(1, lo, hi), word(1, hi - 100, hi), word(2, lo, lo + 1)};
  const auto got = select_speaker_spans(words);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].speaker, key(1));
  EXPECT_EQ(got[0].end_ms - got[0].start_ms, 10000);
  EXPECT_LE(got[0].start_ms, 0);
  EXPECT_GE(got[0].end_ms, 0);
}

TEST(SubtractIntervalsTest, Cases) {
  using V = std::vector<TimeInterval>;
  EXPECT_EQ(subtract_intervals({0, 10}, V{}), (V{{0, 10}}));
  EXPECT_EQ(subtract_intervals({0, 10}, V{{3, 5}, {7, 8}}), (V{{0, 3}, {5, 7}, {8, 10}}));
  EXPECT_EQ(subtract_intervals({0, 10}, V{{-5, 3}, {9, 20}}), (V{{3, 9}}));
  EXPECT_EQ(subtract_intervals({0, 10}, V{{-5, 30}}), V{});
  EXPECT_EQ(subtract_intervals({0, 10}, V{{10, 12}, {-2, 0}}), (V{{0, 10}})) << "touching is no overlap";
}

}  // namespace
}  // namespace embedding
