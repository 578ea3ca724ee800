// Tokens and hypothesis text into display words.
#include <gtest/gtest.h>

#include <cmath>

#include "stream_fixtures.hpp"
#include "transcript/arithmetic.hpp"
#include "transcript/word_assembly.hpp"
#include "word_fixtures.hpp"

namespace transcript {
namespace {

using testing::texts;
using testing::token;

TEST(AssembleWords, Table) {
  struct Case {
    const char* hypothesis;
    std::vector<const char*> tokens;
    std::vector<std::string> words;
  } const cases[] = {
      {"Hello, world.", {"Hello,", "world."}, {"Hello,", " world."}},
      {"well-known", {"well", "known"}, {"well-known"}},
      {"a b c", {"a", "c"}, {"a", " b c"}},
      {"", {"hi", "there"}, {" hi", " there"}},
      {"Hello,", {"Hello", ","}, {"Hello,"}},
      {"U.S. A", {"U.S.", "A"}, {"U.S.", " A"}},
      {"U.S.A", {"U.S.", "A"}, {"U.S.", " A"}},
      {"3.14", {"3.", "14"}, {"3.14"}},
      {"Hi.There", {"Hi.", "There"}, {"Hi.", " There"}},
      {"e.g.", {"e.", "g."}, {"e.g."}},
      {"example.com", {"example.", "com"}, {"example.com"}},
      {"!.x", {"!.", "x"}, {"!.", " x"}},
      {"wor ld", {"wor", "ld"}, {"wor", " ld"}},
      {"Hello,-", {"Hello,", "-"}, {"Hello,-"}},
      {"  lead", {"lead"}, {"  lead"}},
  };
  for (const auto& c : cases) {
    std::vector<tessarin_interface::StreamWord> tokens;
    double at = 0;
    for (const char* t : c.tokens) {
      tokens.push_back(token(t, at, at + 0.1));
      at += 0.1;
    }
    EXPECT_EQ(texts(assemble_words(tokens, c.hypothesis, 0)), c.words) << c.hypothesis;
  }
}

TEST(AssembleWords, GluingKeepsStartExtendsEndAndFillsTheSpeaker) {
  const std::vector tokens{token("well", 1.0, 1.2), token("known", 1.3, 1.5, 4)};
  const auto words = assemble_words(tokens, "well-known", 3);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (PartialWord{"well-known", 1000, 1500, 3, 4}));
}

TEST(AssembleWords, BlankAndEmptyTokens) {
  const std::vector tokens{token("hi", 0, 0.1), token("x", 0.1, 0.2, {}, " \t"), token("", 0.2, 0.7)};
  const auto words = assemble_words(tokens, "hi", 0);
  // White space only stays as it is (here a word of its own, starting with a blank); an empty token
  // glues to the word before it.
  EXPECT_EQ(texts(words), (std::vector<std::string>{"hi", " \t"}));
  EXPECT_EQ(words[1].start_ms, 100);
  EXPECT_EQ(words[1].end_ms, 700);
  EXPECT_TRUE(assemble_words({}, "anything", 0).empty());
}

TEST(AssembleWords, TimesRoundHalfAwayFromZeroAndSaturate) {
  const std::vector tokens{token("a", 0.0025, 1.0004), token("b", std::nan(""), 1e300),
                           token("c", -1e300, -0.0025)};
  const auto words = assemble_words(tokens, "a b c", 0);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].start_ms, 3);
  EXPECT_EQ(words[0].end_ms, 1000);
  EXPECT_EQ(words[1].start_ms, 0);
  EXPECT_EQ(words[1].end_ms, kMaxI64);
  EXPECT_EQ(words[2].start_ms, kMinI64);
  EXPECT_EQ(words[2].end_ms, -3);
}

TEST(AssembleWords, PunctuatedWordWins) {
  const std::vector tokens{token("hello", 0, 0.1, {}, "Hello,"), token("world", 0.1, 0.2, {}, "World")};
  EXPECT_EQ(texts(assemble_words(tokens, "Hello, World", 0)), (std::vector<std::string>{"Hello,", " World"}));
}

}  // namespace
}  // namespace transcript
