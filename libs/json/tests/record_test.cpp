// Records: the object and array forms, missing, repeated and unknown keys, defaults, aliases, and
// the same texts (without positions) when the input is a parsed value.
#include <gtest/gtest.h>

#include <string>

#include "read_helpers.hpp"
#include "transcript_records.hpp"

namespace {

using fixture::RenderRequest;
using fixture::SpeakerContext;
using fixture::WordInput;

struct Case {
  std::string text;
  std::string outcome;
  bool same_from_value = true;  // a parsed value gives the same text, without the position
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class WordRecord : public testing::TestWithParam<Case> {};

TEST_P(WordRecord, ReadsOrFailsWithTheExactText) {
  const Case& c = GetParam();
  EXPECT_EQ(text_outcome<WordInput>(c.text), c.outcome) << "text: " << c.text;
  if (c.same_from_value) {
    EXPECT_EQ(value_outcome<WordInput>(c.text), without_position(c.outcome)) << "value: " << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, WordRecord,
    testing::Values(
        Case{R"({"id":"w1","text":"hi","start_ms":1,"end_ms":2,"channel":0})", "ok"},
        Case{R"({"channel":0,"end_ms":2,"start_ms":1,"text":"hi","id":"w1","speaker_index":null})",
             "ok"},
        Case{R"({"x":1,"x":[{}],"id":"w1","text":"hi","start_ms":1,"end_ms":2,"channel":0})", "ok"},
        // camelCase keys are unknown keys, so the snake_case field is missing
        Case{R"({"id":"w1","text":"hi","startMs":1,"end_ms":2,"channel":0})",
             "missing field `start_ms` at line 1 column 58"},
        // missing fields are reported in declaration order, after the object closes
        Case{R"({"channel":0})", "missing field `id` at line 1 column 13"},
        Case{R"({"id":"a","id" :"b"})", "duplicate field `id` at line 1 column 15", false},
        Case{R"({"speaker_index":null,"speaker_index":1})",
             "duplicate field `speaker_index` at line 1 column 37", false},
        Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        Case{R"({"id":["a"]})", "invalid type: sequence, expected a string at line 1 column 6"},
        Case{R"({"id":"w1","text":"hi","start_ms":"1"})",
             "invalid type: string \"1\", expected i64 at line 1 column 37"},
        Case{R"({"channel":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
        Case{R"(["w1","hi",1,2,0,null])", "ok"},
        Case{R"(["w1","hi",1,2,0])",
             "invalid length 5, expected struct RenderTranscriptWordInput with 6 elements at line 1 "
             "column 17"},
        Case{R"(["w1","hi",1,2,0,null,7])", "trailing characters at line 1 column 23", false},
        Case{R"(["w1","hi",1,2,0,null,])", "trailing comma at line 1 column 23", false},
        Case{R"("w1")",
             "invalid type: string \"w1\", expected struct RenderTranscriptWordInput at line 1 "
             "column 4"},
        Case{"null",
             "invalid type: null, expected struct RenderTranscriptWordInput at line 1 column 4"}));

TEST(WordRecord, ArrayWithTooManyElementsFromAValue) {
  EXPECT_EQ(value_outcome<WordInput>(R"(["w1","hi",1,2,0,null,7])"),
            "invalid length 7, expected fewer elements in array");
}

TEST(NestedRecords, ReportTheInnermostFailureWhereItStopped) {
  EXPECT_EQ(text_outcome<RenderRequest>(
                R"({"transcripts":[{"words":[{"id":"w","text":"t","start_ms":1.5}]}]})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 61");
  EXPECT_EQ(text_outcome<RenderRequest>(
                R"({"transcripts":[{"words":[]}],"participant_human_ids":[],"humans":[]})"),
            "missing field `assignments` at line 1 column 28");
  EXPECT_EQ(text_outcome<RenderRequest>(R"({"transcripts":[],"participant_human_ids":[]})"),
            "missing field `humans` at line 1 column 45");
}

TEST(NestedRecords, ArrayFormAndSingleFieldRecords) {
  EXPECT_EQ(text_outcome<RenderRequest>("[null,[],[],null,[]]"), kOk);
  EXPECT_EQ(text_outcome<RenderRequest>("[null,null,[]]"),
            "invalid type: null, expected a sequence at line 1 column 10");
  EXPECT_EQ(text_outcome<RenderRequest>("[null,[],[]]"),
            "invalid length 3, expected struct RenderTranscriptRequest with 5 elements at line 1 "
            "column 12");
  EXPECT_EQ(text_outcome<RenderRequest>("[[],[],[],null,[]]"),
            "invalid length 0, expected struct SpeakerContext with 1 element at line 1 column 3");
  EXPECT_EQ(text_outcome<SpeakerContext>("[[]]"), kOk);
  EXPECT_EQ(value_outcome<SpeakerContext>("[]"),
            "invalid length 0, expected struct SpeakerContext with 1 element");
}

TEST(NestedRecords, ReadTheWholeTree) {
  auto request = json::from_text<RenderRequest>(R"({
    "speaker_context": {"intervals": [{"human_id": "h1", "name": "Ada"}]},
    "transcripts": [{"started_at": 7, "words": [["w1", "hi", 1, 2, 0, 3]],
                     "assignments": [{"human_id": "h1", "scope": {"kind": "words", "word_ids": ["w1"]}}]}],
    "participant_human_ids": ["h1"],
    "humans": [{"human_id": "h1", "name": "Ada", "extra": {"nested": [1, 2]}}]
  })");
  ASSERT_TRUE(request) << request.error().to_string();
  ASSERT_EQ(request->transcripts.size(), 1u);
  EXPECT_EQ(request->transcripts[0].words[0],
            (WordInput{"w1", "hi", 1, 2, 0, 3}));
  EXPECT_EQ(std::get<fixture::WordsScope>(request->transcripts[0].assignments[0].scope).word_ids,
            std::vector<std::string>{"w1"});
  EXPECT_EQ(request->humans, (std::vector<fixture::Human>{{"h1", "Ada"}}));
  EXPECT_FALSE(request->self_human_id.has_value());
}

// ---- record options

struct Strict {
  std::string id;
  std::optional<std::string> name;
};
constexpr auto json_schema(json::tag<Strict>) {
  return json::record<Strict>("Strict", json::field("id", &Strict::id),
                              json::field("name", &Strict::name))
      .deny_unknown_fields();
}

struct Empty {};
constexpr auto json_schema(json::tag<Empty>) {
  return json::record<Empty>("Empty").deny_unknown_fields();
}

TEST(RecordOptions, DenyUnknownFieldsNamesTheKeys) {
  EXPECT_EQ(text_outcome<Strict>(R"({"id":"a","nom":"b"})"),
            "unknown field `nom`, expected `id` or `name` at line 1 column 15");
  EXPECT_EQ(value_outcome<Strict>(R"({"id":"a","nom":"b"})"),
            "unknown field `nom`, expected `id` or `name`");
  EXPECT_EQ(text_outcome<Empty>(R"({"x":1})"), "unknown field `x`, there are no fields at line 1 column 4");
  EXPECT_EQ(text_outcome<Empty>("{}"), kOk);
}

struct Settings {
  std::int32_t retries = 3;
  std::vector<std::string> languages{"en"};
  std::optional<bool> verbose;
};
constexpr auto json_schema(json::tag<Settings>) {
  return json::record<Settings>("Settings",
                                json::field("retries", &Settings::retries).or_default(),
                                json::field("languages", &Settings::languages).or_default(),
                                json::field("verbose", &Settings::verbose).or_default());
}

TEST(RecordOptions, DefaultedFieldsMayBeMissingFromBothForms) {
  for (const char* text : {"{}", "[]"}) {
    auto settings = json::from_text<Settings>(text);
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ(settings->retries, 3);
    EXPECT_EQ(settings->languages, std::vector<std::string>{"en"});
  }
  auto partial = json::from_text<Settings>("[5]");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->retries, 5);
  // A default stands in for a missing key only; null is still refused.
  EXPECT_EQ(text_outcome<Settings>(R"({"languages":null})"),
            "invalid type: null, expected a sequence at line 1 column 17");
}

TEST(RecordOptions, OptionalFieldsMayBeMissingFromTheObjectOnly) {
  EXPECT_EQ(text_outcome<Strict>(R"({"id":"a"})"), kOk);
  EXPECT_EQ(text_outcome<Strict>(R"(["a"])"),
            "invalid length 1, expected struct Strict with 2 elements at line 1 column 5");
}

struct Failure {
  std::optional<std::string> id;
  std::string message;
};
constexpr auto json_schema(json::tag<Failure>) {
  return json::record<Failure>("Failure", json::field("id", &Failure::id).alias("request_id"),
                               json::field("message", &Failure::message));
}

TEST(RecordOptions, AnAliasReadsIntoTheSameField) {
  auto failure = json::from_text<Failure>(R"({"request_id":"r1","message":"m"})");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->id, "r1");
  EXPECT_EQ(text_outcome<Failure>(R"({"id":"a","request_id":"b","message":"m"})"),
            "duplicate field `id` at line 1 column 22");
}

TEST(RecordOptions, LegacyWordingNamesNullUnitValue) {
  const json::ReadOptions legacy{.wording = json::Wording::legacy};
  EXPECT_EQ(text_outcome<WordInput>(R"({"id":null})", legacy),
            "invalid type: unit value, expected a string at line 1 column 10");
  EXPECT_EQ(value_outcome<WordInput>(R"({"id":null})", legacy),
            "invalid type: unit value, expected a string");
}

}  // namespace
