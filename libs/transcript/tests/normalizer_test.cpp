// The on-device engine's normalizer over sequences of results.
#include <gtest/gtest.h>

#include <cmath>

#include "stream_fixtures.hpp"
#include "transcript/normalizer.hpp"

namespace transcript {
namespace {

using testing::results;
using testing::results_of;
using testing::spoken;
using testing::token;
namespace ti = tessarin_interface;

struct Timed {
  std::string word;
  std::int64_t start_ms;
  std::int64_t end_ms;
  bool operator==(const Timed&) const = default;
};

std::vector<Timed> timed(ti::StreamResponse& response) {
  std::vector<Timed> out;
  for (const auto& word : results_of(response).channel.alternatives.at(0).words) {
    out.push_back({word.word, std::llround(word.start * 1000), std::llround(word.end * 1000)});
  }
  return out;
}

std::string transcript_of(ti::StreamResponse& response) {
  return results_of(response).channel.alternatives.at(0).transcript;
}

std::string words_of(ti::StreamResponse& response) {
  std::string out;
  for (const auto& word : timed(response)) out += (out.empty() ? "" : " ") + word.word;
  return out;
}

LiveWordNormalizer sorvel() { return LiveWordNormalizer{LiveProviderProfile::Sorvel, {}}; }

TEST(LiveWordKey, TrimsAllButAsciiLettersDigitsAndApostrophes) {
  struct Case {
    const char* text;
    const char* key;
  } const cases[] = {{"Hello,", "Hello"}, {"don't", "don't"}, {"...", ""},     {"\xE2\x80\x94", ""},
                     {"?", ""},           {"\xC3\x9C" "ber", "ber"},          {"NA\xC3\x8FVE", "NA\xC3\x8FVE"},
                     {"'quoted'", "'quoted'"}, {"(x)", "x"}};
  for (const auto& c : cases) EXPECT_EQ(live_word_key(c.text), c.key) << c.text;
}

TEST(Normalizer, LeavesOtherProfilesAndOtherResponsesAlone) {
  const auto original = spoken("one two three four five six one two three four five six", 1, 0.1, false);
  for (const auto profile : {LiveProviderProfile::Other, LiveProviderProfile::Nari, LiveProviderProfile::AppleSpeech}) {
    LiveWordNormalizer normalizer{profile, {}};
    auto response = original;
    normalize_live_words(normalizer, response);
    EXPECT_EQ(response, original);
    EXPECT_TRUE(normalizer.channels.empty());
  }
  auto normalizer = sorvel();
  for (ti::StreamResponse response : {ti::StreamResponse(ti::TerminalResponse{}), results({}, "text", true),
                                      ti::StreamResponse(ti::TranscriptResponse{})}) {
    const auto before = response;
    normalize_live_words(normalizer, response);
    EXPECT_EQ(response, before);
  }
  EXPECT_TRUE(normalizer.channels.empty());
}

TEST(Normalizer, RepeatsInsideOneResult) {
  struct Case {
    const char* result;
    const char* kept;
    std::int64_t first_start_ms;
  } const cases[] = {
      {"a b c d e f a b c d e f", "a b c d e f", 1600},
      {"a b c d e f x y z w u a b c d e f", "a b c d e f x y z w u", 1000},
      {"a b c d e a b c d e", "a b c d e a b c d e", 1000},
      {"a b c d e f - a b c d e f", "a b c d e f", 1700},
  };
  for (const auto& c : cases) {
    auto normalizer = sorvel();
    auto response = spoken(c.result, 1, 0.1, false);
    normalize_live_words(normalizer, response);
    EXPECT_EQ(words_of(response), c.kept) << c.result;
    EXPECT_EQ(transcript_of(response), c.kept) << c.result;
    EXPECT_EQ(timed(response).front().start_ms, c.first_start_ms) << c.result;
    EXPECT_DOUBLE_EQ(results_of(response).start, c.first_start_ms / 1000.0) << c.result;
  }
}

TEST(Normalizer, WordsAlreadyFinalizedAreDropped) {
  auto normalizer = sorvel();
  auto first = spoken("one two three four five", 1, 0.2, true);
  normalize_live_words(normalizer, first);
  auto second = spoken("One, two three four six", 3, 0.2, true);
  normalize_live_words(normalizer, second);
  EXPECT_EQ(words_of(second), "six");
  EXPECT_EQ(transcript_of(second), "six");
  EXPECT_DOUBLE_EQ(results_of(second).start, 3.8);
  EXPECT_NEAR(results_of(second).duration, 0.2, 1e-9);

  // In the second result's place, a result whose first four keys are no run of the history.
  auto fresh = sorvel();
  auto again = spoken("one two three four five", 1, 0.2, true);
  normalize_live_words(fresh, again);
  auto third = spoken("three four five six", 3, 0.2, true);
  normalize_live_words(fresh, third);
  EXPECT_EQ(words_of(third), "three four five six");

  // A result made only of finalized words loses them all; a final one ends the utterance.
  auto repeat = spoken("one two three four", 7, 0.2, true);
  normalize_live_words(normalizer, repeat);
  EXPECT_EQ(words_of(repeat), "");
  EXPECT_EQ(transcript_of(repeat), "");
  EXPECT_FALSE(normalizer.channels.at(0).anchor_ms);
}

TEST(Normalizer, ContinuationSpreadsWordsFromTheUtteranceStart) {
  auto normalizer = sorvel();
  auto first = spoken("we will meet", 1, 0.2, false);
  normalize_live_words(normalizer, first);
  EXPECT_EQ(normalizer.channels.at(0).anchor_ms, 1000);
  auto second = spoken("we will meet tomorrow", 1.5, 0.3, false);  // ends at 2.7
  normalize_live_words(normalizer, second);
  EXPECT_EQ(timed(second), (std::vector<Timed>{{"we", 1000, 1425}, {"will", 1425, 1850},
                                               {"meet", 1850, 2275}, {"tomorrow", 2275, 2650}}));
  EXPECT_DOUBLE_EQ(results_of(second).start, 1.0);
  EXPECT_DOUBLE_EQ(results_of(second).duration, 1.7);

  // A final result ends the utterance: the next one starts at its own start.
  auto final_one = spoken("we will meet tomorrow", 1.5, 0.3, true);
  normalize_live_words(normalizer, final_one);
  EXPECT_FALSE(normalizer.channels.at(0).anchor_ms);
  EXPECT_TRUE(normalizer.channels.at(0).pending_keys.empty());
  auto next = spoken("fresh start", 9, 0.2, false);
  normalize_live_words(normalizer, next);
  EXPECT_EQ(timed(next).front().start_ms, 9000);
  EXPECT_EQ(normalizer.channels.at(0).anchor_ms, 9000);
}

TEST(Normalizer, ReTimingEdges) {
  auto normalizer = sorvel();
  auto first = results({token("a", 1.0, 1.02), token("b", 1.02, 1.04)}, "a b", false);
  normalize_live_words(normalizer, first);
  auto second = results({token("a", 1.0, 1.03), token("b", 1.03, 1.06), token("c", 1.06, 1.09)}, "a b c", false);
  normalize_live_words(normalizer, second);
  EXPECT_EQ(timed(second), (std::vector<Timed>{{"a", 1000, 1030}, {"b", 1030, 1060}, {"c", 1060, 1110}}));

  // Words that end before the anchor get the shortest span.
  auto third = results({token("a", 0.1, 0.2), token("b", 0.2, 0.3), token("c", 0.3, 0.4), token("d", 0.4, 0.5)},
                       "a b c d", false);
  normalize_live_words(normalizer, third);
  EXPECT_EQ(timed(third), (std::vector<Timed>{{"a", 1000, 1012}, {"b", 1012, 1025}, {"c", 1025, 1037}, {"d", 1037, 1087}}));
  EXPECT_DOUBLE_EQ(results_of(third).duration, 0.05);

  // Extreme times saturate.
  auto extreme = results({token("a", 1e300, 1e300)}, "a", false);
  normalize_live_words(normalizer, extreme);
  const auto& words = results_of(extreme).channel.alternatives[0].words;
  EXPECT_TRUE(std::isfinite(words[0].start));
  EXPECT_TRUE(std::isfinite(words[0].end));
}

TEST(Normalizer, OverlapWithThePreviousInterimResult) {
  auto normalizer = sorvel();
  auto first = spoken("the report is", 1, 0.2, false);
  normalize_live_words(normalizer, first);
  auto second = spoken("report is ready", 1.2, 0.2, false);
  normalize_live_words(normalizer, second);
  EXPECT_EQ(words_of(second), "ready");
  EXPECT_EQ(timed(second).front().start_ms, 1600);
  EXPECT_EQ(normalizer.channels.at(0).anchor_ms, 1600);
  EXPECT_EQ(normalizer.channels.at(0).pending_keys, std::vector<std::string>{"ready"});

  // An interim result that is all overlap: the anchor moves to its start and its keys become pending.
  auto next = sorvel();
  auto abc = spoken("a b c", 1, 0.2, false);
  normalize_live_words(next, abc);
  auto only_overlap = spoken("b c", 2, 0.2, false);
  normalize_live_words(next, only_overlap);
  EXPECT_EQ(words_of(only_overlap), "");
  EXPECT_EQ(next.channels.at(0).anchor_ms, 2000);
  EXPECT_EQ(next.channels.at(0).pending_keys, (std::vector<std::string>{"b", "c"}));
}

TEST(Normalizer, ExtendedLastWordIsAContinuation) {
  auto normalizer = sorvel();
  auto first = spoken("so what we need is transcrib", 1, 0.1, false);
  normalize_live_words(normalizer, first);
  auto second = spoken("so what we need is transcription", 2, 0.1, false);
  normalize_live_words(normalizer, second);
  EXPECT_EQ(words_of(second), "so what we need is transcription");
  EXPECT_EQ(timed(second).front().start_ms, 1000);
}

TEST(Normalizer, HistoryKeepsTheLast160KeysPerChannel) {
  auto normalizer = sorvel();
  std::string text;
  for (int i = 0; i < 161; ++i) text += (i ? " k" : "k") + std::to_string(i);
  auto long_final = spoken(text, 1, 0.01, true);
  normalize_live_words(normalizer, long_final);
  const auto& history = normalizer.channels.at(0).final_history;
  ASSERT_EQ(history.size(), 160u);
  EXPECT_EQ(history.front(), "k1");

  auto other_channel = spoken("k1 k2 k3 k4 k5", 5, 0.1, true, 1);
  normalize_live_words(normalizer, other_channel);
  EXPECT_EQ(words_of(other_channel), "k1 k2 k3 k4 k5");

  auto no_index = spoken("k1 k2 k3 k4 k5", 5, 0.1, true);
  results_of(no_index).channel_index.clear();
  normalize_live_words(normalizer, no_index);
  EXPECT_EQ(words_of(no_index), "");
}

}  // namespace
}  // namespace transcript
