// Speechmatics' job and transcript replies, and the transcript as a file result.
#include "tessarin-client/adapter/speechmatics/batch_records.hpp"

#include <gtest/gtest.h>

#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/compatible_records.hpp"

namespace {

namespace sm = tessarin_client::speechmatics;
namespace ti = tessarin_interface;

template <class T>
bool readable(std::string_view body) {
  return tessarin_client::read_provider_json<T>(body).has_value();
}

TEST(SpeechmaticsRecords, RequiredKeysDefaultsAndNulls) {
  auto job = tessarin_client::read_provider_json<sm::SpeechmaticsJob>(R"({"id":"j1","status":"running","x":[1]})");
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->errors.empty());
  EXPECT_FALSE(job->json_v2);
  job = tessarin_client::read_provider_json<sm::SpeechmaticsJob>(
      R"({"id":"j1","status":"rejected","errors":[{"message":"bad","at":1},["second"]],"json-v2":null})");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->errors.size(), 2u);
  EXPECT_EQ(job->errors[0].message, "bad");
  EXPECT_EQ(job->errors[1].message, "second");
  EXPECT_FALSE(job->json_v2);
  for (auto bad : {R"({"status":"done"})", R"({"id":"j","status":"done","errors":[{}]})",
                   R"({"id":"j","status":"done","errors":[{"message":null}]})",
                   R"({"id":"j","status":"done","errors":[[]]})", R"({"id":"j","status":"done","errors":[["a","b"]]})",
                   R"({"id":"j","status":"done","errors":[{"message":"a","message":"b"}]})", R"({"id":7,"status":"done"})"}) {
    EXPECT_FALSE(readable<sm::SpeechmaticsJob>(bad)) << bad;
  }
  EXPECT_TRUE(readable<sm::SpeechmaticsJobResponse>(R"({"job":{"id":"j","status":"done"},"more":{}})"));
  EXPECT_FALSE(readable<sm::SpeechmaticsJobResponse>(R"({"id":"j","status":"done"})"));

  auto transcript = tessarin_client::read_provider_json<sm::SpeechmaticsTranscript>(
      R"({"format":"2.9","results":[{"type":"punctuation","alternatives":[{"content":","}]},{"start_time":3,"type":"word"}]})");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->results.size(), 2u);
  const auto& comma = transcript->results[0];
  EXPECT_EQ(comma.start_time, 0.0);
  EXPECT_FALSE(comma.attaches_to);
  EXPECT_EQ(comma.alternatives.at(0).confidence, 1.0);
  EXPECT_FALSE(comma.alternatives.at(0).speaker);
  EXPECT_EQ(transcript->results[1].start_time, 3.0);
  EXPECT_TRUE(tessarin_client::read_provider_json<sm::SpeechmaticsTranscript>(R"({"results":[],"job":{}})")->results.empty());
  auto embedded = tessarin_client::read_provider_json<sm::SpeechmaticsJob>(
      R"({"id":"j","status":"done","json-v2":{"results":[{"type":"word","alternatives":[{"content":"hi"}]}]}})");
  ASSERT_TRUE(embedded && embedded->json_v2);
  EXPECT_EQ(embedded->json_v2->results.size(), 1u);
}

// A token: type, attaches_to (empty: none), content, and whether it has an alternative at all.
struct Token {
  std::string type;
  std::string attaches_to;
  std::string content;
  std::optional<std::string> speaker = std::nullopt;
  bool has_alternative = true;
};

sm::SpeechmaticsTranscript transcript_of(const std::vector<Token>& tokens) {
  sm::SpeechmaticsTranscript out;
  double at = 1.24;
  for (const auto& t : tokens) {
    sm::SpeechmaticsResult r;
    r.type = t.type;
    if (!t.attaches_to.empty()) r.attaches_to = t.attaches_to;
    r.start_time = at;
    r.end_time = at + 0.32;
    at += 0.5;
    if (t.has_alternative) r.alternatives.push_back({t.content, 0.9, t.speaker});
    out.results.push_back(std::move(r));
  }
  return out;
}

TEST(SpeechmaticsMapping, PunctuationAttachesAsHinted) {
  struct Case {
    const char* name;
    std::vector<Token> tokens;
    std::string text;
    std::vector<std::string> punctuated;  // each word's punctuated form
  };
  const Case cases[] = {
      {"comma and stop", {{"word", "", "Hi"}, {"punctuation", "previous", ","}, {"word", "", "you"}, {"punctuation", "previous", "."}},
       "Hi, you.", {"Hi,", "you."}},
      {"no hint", {{"word", "", "Hi"}, {"punctuation", "", "!"}}, "Hi!", {"Hi!"}},
      {"opening bracket", {{"word", "", "a"}, {"punctuation", "next", "("}, {"word", "", "b"}}, "a (b", {"a", "(b"}},
      {"both", {{"word", "", "well"}, {"punctuation", "both", "-"}, {"word", "", "known"}}, "well-known",
       {"well-", "known"}},
      {"punctuation first", {{"punctuation", "previous", "\""}, {"word", "", "x"}}, "\" x", {"x"}},
      {"no alternatives", {{"word", "", "a"}, {"punctuation", "next", "(", std::nullopt, false}, {"word", "", "b"}}, "a b",
       {"a", "b"}},
      {"other type", {{"word", "", "a"}, {"entity", "", "ACME"}, {"word", "", "b"}}, "a ACME b", {"a", "b"}},
      {"dangling prefix", {{"word", "", "a"}, {"punctuation", "next", "("}}, "a (", {"a"}},
      {"empty", {}, "", {}},
  };
  for (const auto& c : cases) {
    const auto out = sm::speechmatics_to_batch_response(transcript_of(c.tokens));
    EXPECT_EQ(out.metadata, (nlohmann::json{{"provider", "speechmatics"}}));
    ASSERT_EQ(out.results.channels.size(), 1u);
    const auto& alt = out.results.channels[0].alternatives.at(0);
    EXPECT_EQ(alt.transcript, c.text) << c.name;
    EXPECT_EQ(alt.confidence, 1.0);
    std::vector<std::string> punctuated;
    for (const auto& w : alt.words) {
      punctuated.push_back(w.punctuated_word.value_or("<none>"));
      EXPECT_EQ(w.word.find_first_of("(-,.!"), std::string::npos) << c.name;
      EXPECT_EQ(w.confidence, 0.9);
      EXPECT_EQ(w.channel, 0);
    }
    EXPECT_EQ(punctuated, c.punctuated) << c.name;
  }
  const auto timed = sm::speechmatics_to_batch_response(transcript_of({{"word", "", "a"}}));
  EXPECT_EQ(timed.results.channels[0].alternatives[0].words.at(0).start, 1.24);
  EXPECT_EQ(timed.results.channels[0].alternatives[0].words.at(0).end, 1.24 + 0.32);
}

TEST(SpeechmaticsMapping, SpeakerLabelsAsNumbers) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"S1", 1}, {"S10", 10}, {"UU", std::nullopt}, {"S", std::nullopt}, {"S1a", std::nullopt}, {"spk_3", 3},
      {"S" + std::string(25, '9'), std::nullopt}, {std::nullopt, std::nullopt}, {"é7", 7},
  };
  for (const auto& [label, number] : cases) {
    const auto out = sm::speechmatics_to_batch_response(transcript_of({{"word", "", "w", label}}));
    EXPECT_EQ(out.results.channels[0].alternatives[0].words.at(0).speaker, number) << label.value_or("<none>");
  }
  EXPECT_EQ(tessarin_client::strip_non_digit_prefix("ab12c"), "12c");
  EXPECT_EQ(tessarin_client::strip_non_digit_prefix("none"), "");
}

}  // namespace
