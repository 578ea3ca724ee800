// Gladia's pre-recorded job replies and the mapping of a finished job.
#include "tessarin-client/adapter/gladia/batch_records.hpp"

#include <gtest/gtest.h>

#include "message_outcome.hpp"
#include "tessarin-client/batch_http.hpp"

namespace {

namespace gb = tessarin_client::gladia::batch;
namespace ti = tessarin_interface;

template <class T>
std::string body_outcome(std::string_view body) {
  auto read = tessarin_client::read_provider_json<T>(body);
  return read ? json::to_text(*read) : "error: " + read.error().to_string();
}

TEST(GladiaBatchRecords, ReadAsDeclared) {
  const std::pair<std::string, std::string> uploads[] = {
      {R"({"audio_url":"x","extra":1})", R"({"audio_url":"x"})"},
      {R"(["x"])", R"({"audio_url":"x"})"},
      {"{\"audio_url\":\"x\"}\n", R"({"audio_url":"x"})"},
  };
  for (const auto& [body, read] : uploads) EXPECT_EQ(body_outcome<gb::UploadResponse>(body), read) << body;
  EXPECT_NE(body_outcome<gb::UploadResponse>("{}").find("missing field `audio_url`"), std::string::npos);
  EXPECT_NE(body_outcome<gb::UploadResponse>(R"({"audio_url":"x"} {})").find("trailing characters"), std::string::npos);

  const FrameCase records[] = {
      {R"({"audio_duration":null})", R"({"audio_duration":null})"},
      {"{}", R"({"audio_duration":null})"},
      {"[]", R"({"audio_duration":null})"},
      {R"({"audio_duration":12})", R"({"audio_duration":12.0})"},
  };
  for (const auto& c : records) {
    EXPECT_EQ(outcome(json::from_text<gb::FileInfo>(c.frame)), c.expected) << c.frame;
    EXPECT_EQ(outcome(json::from_text<gb::ResultMetadata>(c.frame)), c.expected) << c.frame;
  }

  const FrameCase utterances[] = {
      {R"({"text":"hi"})",
       R"({"text":"hi","start":0.0,"end":0.0,"confidence":0.0,"channel":0,"speaker":null,"words":[]})"},
      {R"({"text":"hi","speaker":null,"Text":"x"})",
       R"({"text":"hi","start":0.0,"end":0.0,"confidence":0.0,"channel":0,"speaker":null,"words":[]})"},
      {R"({"text":"hi","speaker":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"text":"hi","channel":1.5})", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
      {R"({"text":"hi","channel":null})", "error: invalid type: null, expected u64 at line 1 column 27"},
      {R"({"text":"hi","words":[],"words":[]})", "error: duplicate field `words` at line 1 column 31"},
      {R"({"start":1})", "error: missing field `text` at line 1 column 11"},
      {R"(["hi",1,2,0.5,1,3,[["w"]]])",
       R"({"text":"hi","start":1.0,"end":2.0,"confidence":0.5,"channel":1,"speaker":3,"words":[{"word":"w","start":0.0,"end":0.0,"confidence":0.0}]})"},
  };
  for (const auto& c : utterances) EXPECT_EQ(outcome(json::from_text<gb::Utterance>(c.frame)), c.expected) << c.frame;

  const FrameCase words[] = {
      {R"({"word":" hi","start":1,"end":1.5})", R"({"word":" hi","start":1.0,"end":1.5,"confidence":0.0})"},
      {R"(["w"])", R"({"word":"w","start":0.0,"end":0.0,"confidence":0.0})"},
      {R"({"start":0.2})", "error: missing field `word` at line 1 column 13"},
      {R"({"word":"a","start":"1"})", "error: invalid type: string \"1\", expected f64 at line 1 column 23"},
      {R"({"word":"a","word":"b"})", "error: duplicate field `word` at line 1 column 18"},
  };
  for (const auto& c : words) EXPECT_EQ(outcome(json::from_text<gb::GladiaWord>(c.frame)), c.expected) << c.frame;
  EXPECT_NE(outcome(json::from_text<gb::GladiaWord>("[]")).find("struct GladiaWord with 4 elements"), std::string::npos);
  EXPECT_NE(outcome(json::from_text<gb::InitResponse>("[]")).find("struct InitResponse with 1 element"), std::string::npos);
  EXPECT_EQ(outcome(json::from_text<gb::InitResponse>(R"({"id":"job 1/2","x":3})")), R"({"id":"job 1/2"})");
  EXPECT_NE(outcome(json::from_text<gb::InitResponse>(R"({"id":null})")).find("error"), 0u - 1);
  EXPECT_EQ(outcome(json::from_text<gb::TranscriptResult>("[]")), R"({"metadata":null,"transcription":null})");
  EXPECT_EQ(outcome(json::from_text<gb::TranscriptResult>(R"({"transcription":null})")),
            R"({"metadata":null,"transcription":null})");
  EXPECT_EQ(outcome(json::from_text<gb::Transcription>("{}")), R"({"full_transcript":null,"utterances":[]})");
  EXPECT_NE(outcome(json::from_text<gb::Transcription>(R"({"utterances":null})")).find("error"), std::string::npos);

  const FrameCase statuses[] = {
      {R"({"status":"queued"})", R"({"status":"queued","error_code":null,"file":null,"result":null})"},
      {R"({"status":"done","result":null,"error_code":"E1"})",
       R"({"status":"done","error_code":"E1","file":null,"result":null})"},
      {R"({"error_code":"E1"})", "error: missing field `status` at line 1 column 19"},
      {R"({"status":"error","error_code":500})", "error: invalid type: integer `500`, expected a string at line 1 column 34"},
      {R"({"status":"done","result":{"transcription":{"utterances":[{"text":"a","words":[{"start":0.2}]}]}}})",
       "error: missing field `word` at line 1 column 92"},
  };
  for (const auto& c : statuses) {
    EXPECT_EQ(outcome(json::from_text<gb::TranscriptResponse>(c.frame)), c.expected) << c.frame;
  }
}

TEST(GladiaBatchMapping, OneChannelWithTrimmedWordsAndTheirMeanConfidence) {
  auto read = [](std::string_view body) { return *json::from_text<gb::TranscriptResponse>(body); };
  struct Case {
    std::string body;
    std::string metadata;
    std::string transcript;
    double confidence;
    std::vector<ti::BatchWord> words;
  };
  const Case cases[] = {
      {R"({"status":"done"})", R"({"audio_duration":null})", "", 1.0, {}},
      {R"({"status":"done","file":{"audio_duration":13.0}})", R"({"audio_duration":13.0})", "", 1.0, {}},
      {R"({"status":"done","file":{"audio_duration":13.0},"result":{"metadata":{"audio_duration":12.5}}})",
       R"({"audio_duration":12.5})", "", 1.0, {}},
      {R"({"status":"done","file":{"audio_duration":13.0},"result":{"metadata":{}}})", R"({"audio_duration":13.0})", "",
       1.0, {}},
      {R"({"status":"done","result":{"transcription":{"full_transcript":null,"utterances":[]}}})",
       R"({"audio_duration":null})", "", 1.0, {}},
      {R"({"status":"done","result":{"transcription":{"full_transcript":"Not the words.","utterances":[)"
       R"({"text":"x","channel":1,"speaker":0,"words":[{"word":" Hello","start":1.25,"end":1.5,"confidence":0.5},)"
       R"({"word":"world.","start":1.5,"end":2,"confidence":1.0}]},{"text":"none"},)"
       R"({"text":"y","channel":0,"words":[{"word":"\u00a0late ","start":0.1,"end":0.2,"confidence":0.75}]}]}}})",
       R"({"audio_duration":null})",
       "Not the words.",
       0.75,
       {{"Hello", 1.25, 1.5, 0.5, 1, 0, "Hello"}, {"world.", 1.5, 2, 1.0, 1, 0, "world."},
        {"late", 0.1, 0.2, 0.75, 0, std::nullopt, "late"}}},
  };
  for (const auto& c : cases) {
    const auto out = gb::gladia_to_batch_response(read(c.body));
    EXPECT_EQ(out.metadata.dump(), c.metadata) << c.body;
    ASSERT_EQ(out.results.channels.size(), 1u);
    ASSERT_EQ(out.results.channels[0].alternatives.size(), 1u);
    const auto& alt = out.results.channels[0].alternatives[0];
    EXPECT_EQ(alt.transcript, c.transcript) << c.body;
    EXPECT_DOUBLE_EQ(alt.confidence, c.confidence) << c.body;
    EXPECT_EQ(alt.words, c.words) << c.body;
  }
}

}  // namespace
