#include "soniox/tokens.hpp"

#include <gtest/gtest.h>

namespace {

using soniox::SpeakerId;
using soniox::Token;

Token tok(std::string text, std::optional<std::uint64_t> start = std::nullopt, std::optional<double> confidence = std::nullopt,
          std::optional<SpeakerId> speaker = std::nullopt) {
  Token t;
  t.text = std::move(text);
  t.start_ms = start;
  t.end_ms = start ? std::optional<std::uint64_t>(*start + 100) : std::nullopt;
  t.confidence = confidence;
  t.speaker = std::move(speaker);
  return t;
}

std::vector<std::string> texts(const std::vector<Token>& tokens) {
  soniox::TokenRefs refs(tokens.begin(), tokens.end());
  std::vector<std::string> out;
  for (const auto& w : soniox::soniox_group_tokens(refs)) out.push_back(w.text);
  return out;
}

TEST(SonioxTokens, GroupIntoWordsAtLeadingWhiteSpace) {
  const std::pair<std::vector<Token>, std::vector<std::string>> cases[] = {
      {{tok("Hel"), tok("lo"), tok(" world"), tok(".")}, {"Hello", "world."}},
      {{tok(" Hi"), tok(" there")}, {"Hi", "there"}},
      {{tok(" "), tok("Hi")}, {"Hi"}},
      {{tok("a"), tok(""), tok("b")}, {"ab"}},
      {{tok(" "), tok("\xe3\x80\x80")}, {}},                      // U+3000 ideographic space
      {{tok("x"), tok("\xc2\xa0y"), tok(",")}, {"x", "y,"}},      // U+00A0 opens a word
      {{}, {}},
  };
  for (const auto& [tokens, words] : cases) EXPECT_EQ(texts(tokens), words);
}

TEST(SonioxTokens, BuildsTimesConfidenceAndSpeaker) {
  std::vector<Token> tokens = {tok(" "), tok("Hi", std::nullopt, 0.5), tok("!", 1200, std::nullopt)};
  soniox::TokenRefs refs(tokens.begin(), tokens.end());
  auto word = soniox::soniox_build_word(refs);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->start_ms, 1200u);
  EXPECT_EQ(word->end_ms, 1300u);
  EXPECT_EQ(word->confidence, 0.75);

  const std::pair<std::vector<std::optional<SpeakerId>>, std::optional<std::int32_t>> speakers[] = {
      {{SpeakerId(std::string("1"))}, 0},
      {{SpeakerId(std::string("0"))}, -1},
      {{SpeakerId(3)}, 3},
      {{SpeakerId(std::string("spk_2"))}, 2},
      {{SpeakerId(std::string("S1a")), SpeakerId(std::string("4"))}, 3},
      {{SpeakerId(std::string("A")), std::nullopt}, std::nullopt},
      {{SpeakerId(std::string("99999999999"))}, std::nullopt},
  };
  for (const auto& [labels, expected] : speakers) {
    std::vector<Token> group;
    for (const auto& label : labels) group.push_back(tok(group.empty() ? "a" : "b", 0, 1.0, label));
    soniox::TokenRefs group_refs(group.begin(), group.end());
    EXPECT_EQ(soniox::soniox_build_word(group_refs)->speaker, expected);
  }
}

TEST(SonioxRecords, ReadStrictlyAndConvertToABatchResponse) {
  auto transcript = json::from_text<soniox::TranscriptResponse>(
      R"({"text":"Hi there.","extra":[1],"tokens":[
        {"text":"Hi","start_ms":0,"end_ms":300,"confidence":0.9,"speaker":"1","language":"en","is_final":null},
        {"text":" there","start_ms":1200,"end_ms":1500,"speaker":"0"},
        {"text":".","start_ms":1500,"end_ms":1510,"confidence":1}]})");
  ASSERT_TRUE(transcript) << transcript.error().to_string();
  auto batch = soniox::soniox_transcript_to_batch(*transcript);
  EXPECT_TRUE(batch.metadata.is_object() && batch.metadata.empty());
  const auto& alternative = batch.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "Hi there.");
  EXPECT_EQ(alternative.confidence, 1.0);
  ASSERT_EQ(alternative.words.size(), 2u);
  EXPECT_EQ(alternative.words[0], (tessarin_interface::BatchWord{"Hi", 0.0, 0.3, 0.9, 2, 0u, "Hi"}));
  EXPECT_EQ(alternative.words[1].word, "there.");
  EXPECT_EQ(alternative.words[1].start, 1.2);
  EXPECT_FALSE(alternative.words[1].speaker);  // -1 is dropped

  auto no_tokens = json::from_text<soniox::TranscriptResponse>(R"({"text":"x"})");
  ASSERT_TRUE(no_tokens);
  EXPECT_TRUE(soniox::soniox_transcript_to_batch(*no_tokens).results.channels[0].alternatives[0].words.empty());

  const std::pair<std::string, std::string> bad[] = {
      {R"({"text":"x","tokens":[{"start_ms":1}]})", "missing field `text`"},
      {R"({"text":"x","tokens":[{"text":"a","speaker":2.5}]})", "data did not match any variant of untagged enum SpeakerId"},
      {R"({"text":"x","tokens":[{"text":"a","speaker":true}]})", "data did not match any variant of untagged enum SpeakerId"},
      {R"({"text":"x","tokens":[{"text":"a","start_ms":-5}]})", "invalid value"},
      {R"({"text":"x","tokens":[{"text":"a","start_ms":1200.0}]})", "invalid type"},
      {R"({"text":"x","text":"y"})", "duplicate field `text`"},
      {R"({"text":"x"} y)", "trailing characters"},
  };
  for (const auto& [text, error] : bad) {
    auto parsed = json::from_text<soniox::TranscriptResponse>(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().to_string().find(error), std::string::npos) << parsed.error().to_string();
  }
  auto status = json::from_text<soniox::StatusResponse>(R"({"status":"error","error_message":null})");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->error_message);
  EXPECT_EQ(json::from_text<soniox::CreateTranscriptionResponse>(R"({"id":"t1"})")->id, "t1");
}

}  // namespace

namespace {

TEST(SonioxTokens, SplitsFinalAndNonFinalWordsWhole) {
  auto make = [](std::string text, std::optional<bool> final) {
    Token t;
    t.text = std::move(text);
    t.is_final = final;
    return t;
  };
  std::vector<Token> tokens = {make("Hel", true), make("lo", false), make(" world", true), make(" x", std::nullopt),
                               make(" y", true), make(".", true)};
  soniox::TokenRefs refs(tokens.begin(), tokens.end());
  auto split = soniox::soniox_split_final_tokens(refs);
  auto names = [](const soniox::TokenRefs& r) {
    std::vector<std::string> out;
    for (const auto& t : r) out.push_back(t.get().text);
    return out;
  };
  EXPECT_EQ(names(split.final_tokens), (std::vector<std::string>{" world", " y", "."}));
  EXPECT_EQ(names(split.non_final_tokens), (std::vector<std::string>{"Hel", "lo", " x"}));
  auto empty = soniox::soniox_split_final_tokens({});
  EXPECT_TRUE(empty.final_tokens.empty() && empty.non_final_tokens.empty());
}

}  // namespace
