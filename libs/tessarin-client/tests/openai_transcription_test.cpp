// OpenAI's file transcription answers: which shape a body reads as, and its batch response.
#include <gtest/gtest.h>

#include "tessarin-client/adapter/openai/transcription_response.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::openai {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kUnion = "data did not match any variant of untagged enum CreateTranscriptionResponse";

// 0 diarized, 1 verbose, 2 plain, -1 no shape reads, -2 not one JSON value.
int shape_of(std::string_view body) {
  auto read = read_create_transcription_response(body);
  if (!read) return read.error().to_string().find(kUnion) != std::string::npos ? -1 : -2;
  return static_cast<int>(read->index());
}

TEST(OpenAiTranscriptionRecords, ShapesAreTriedInOrder) {
  const std::string segment =
      R"({"id":1,"avg_logprob":-0.2,"compression_ratio":1.1,"end":1,"no_speech_prob":0.1,"seek":0,"start":0,)"
      R"("temperature":0.1,"text":"hi","tokens":[1,2]})";
  const struct {
    std::string body;
    int shape;
  } cases[] = {
      {R"({"text":"hi"})", 2},
      {R"({"text":"hi","logprobs":null})", -1},
      {R"({"text":"hi","text":"ho"})", -1},
      {R"({"task":"transcribe","language":"english","duration":2.5,"text":"hi","segments":[]})", 0},
      {R"({"task":"transcribe","language":"english","duration":2.5,"text":"hi"})", 1},
      {R"({"language":"english","duration":2.5,"text":"hi","segments":[)" + segment + "]}", 1},
      {R"({"language":"en","duration":2.5,"text":"hi","segments":[)" +
           segment.substr(0, segment.size() - 1) + R"(,"id":2}]})", 2},  // a duplicate member inside
      {R"({"language":"en","duration":2.5,"text":"hi","segments":[{"id":1.0}]})", 2},
      {R"({"language":"en","duration":2.5,"text":"hi","words":null})", 2},
      {R"({"language":"en","duration":2.5,"text":"hi","usage":{"type":"duration","seconds":3}})", 1},
      {R"({"language":"en","duration":2.5,"text":"hi","usage":{"type":"tokens","input_tokens":1,"output_tokens":2,"total_tokens":4}})", 2},
      {R"({"language":"en","duration":2.5,"text":"hi","usage":{"type":"tokens","seconds":3}})", -1},
      {R"({"task":"translate","duration":1,"text":"hi","segments":[]})", 2},
      {R"({"task":"transcribe","duration":1,"text":"hi","segments":[{"id":"a","start":0,"end":1,"speaker":"A","text":"x","type":"other"}]})", 2},
      {R"({"text":"hi","logprobs":[{"bytes":[104,256]}]})", -1},
      {R"({"text":"hi","logprobs":[{"token":null}]})", 2},
      {R"({"text":"hi"} x)", -2},
      {R"("hi")", -1},
      {"", -2},
      {R"({"text":null})", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of(c.body), c.shape) << c.body;

  auto verbose = read_create_transcription_response(R"({"language":"en","duration":1,"text":"t","segments":[)" +
                                                   segment + "]}");
  EXPECT_EQ(std::get<TranscriptionVerboseResponse>(*verbose).segments.at(0).temperature, 0.1f);
  EXPECT_EQ(shape_of(R"({"language":"en","duration":1,"text":"t","segments":[)" +
                     std::string(R"({"id":1,"avg_logprob":0,"compression_ratio":0,"end":1,"no_speech_prob":0,"seek":-1,)"
                                 R"("start":0,"temperature":0,"text":"x","tokens":[]})") +
                     "]}"),
            2);
}

TEST(OpenAiTranscriptionRecords, UsageWrittenBack) {
  auto plain = read_create_transcription_response(
      R"({"text":"hi","usage":{"type":"tokens","input_tokens":1,"output_tokens":2,"total_tokens":4}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(transcription_usage_to_json(*std::get<TranscriptionResponse>(*plain).usage).dump(),
            R"({"input_token_details":null,"input_tokens":1,"output_tokens":2,"total_tokens":4,"type":"tokens"})");
  auto seconds = read_create_transcription_response(R"({"text":"hi","usage":{"type":"duration","seconds":12}})");
  EXPECT_EQ(transcription_usage_to_json(*std::get<TranscriptionResponse>(*seconds).usage).dump(),
            R"({"seconds":12.0,"type":"duration"})");
}

BatchResponse convert(std::string_view body) {
  auto read = read_create_transcription_response(body);
  EXPECT_TRUE(read) << body;
  return openai_transcription_to_batch_response(std::move(*read));
}

TEST(OpenAiTranscriptionConversion, DiarizedSegmentsSpreadOverTheirWords) {
  auto r = convert(R"({"task":"transcribe","duration":3,"text":"  Hello there. Hi!\n","segments":[)"
                   R"({"id":"s1","start":0,"end":1,"speaker":"A","text":"Hello there.","type":"transcript.text.segment"},)"
                   R"({"id":"s2","start":1,"end":2,"speaker":"C","text":" ","type":"transcript.text.segment"},)"
                   R"({"id":"s3","start":2,"end":3,"speaker":"B","text":"Hi!","type":"transcript.text.segment"},)"
                   R"({"id":"s4","start":5,"end":4,"speaker":"A","text":"... «oui» x","type":"transcript.text.segment"}]})");
  const auto& alt = r.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alt.transcript, "Hello there. Hi!");
  EXPECT_EQ(alt.confidence, 1.0);
  ASSERT_EQ(alt.words.size(), 6u);
  EXPECT_EQ(alt.words[0], (BatchWord{"Hello", 0, 0.5, 1.0, 2, 0, "Hello"}));
  EXPECT_EQ(alt.words[1], (BatchWord{"there", 0.5, 1.0, 1.0, 2, 0, "there."}));
  EXPECT_EQ(alt.words[2], (BatchWord{"Hi", 2, 3, 1.0, 2, 1, "Hi!"}));
  // An end before the start: every word at the start, the last ending at the end.
  EXPECT_EQ(alt.words[3], (BatchWord{"...", 5, 5, 1.0, 2, 0, "..."}));
  EXPECT_EQ(alt.words[4].word, "«oui»");
  EXPECT_EQ(alt.words[5].end, 4.0);
  EXPECT_EQ(r.metadata["speaker_labels"], (nlohmann::json{"A", "B"}));
  ASSERT_EQ(r.metadata["speaker_segments"].size(), 4u);
  EXPECT_EQ(r.metadata["speaker_segments"][1],
            (nlohmann::json{{"id", "s2"}, {"speaker", "C"}, {"start", 1.0}, {"end", 2.0}, {"text", " "},
                            {"type", "transcript.text.segment"}}));
  EXPECT_EQ(r.metadata["timing_source"], "provider_segment_interpolated");
  EXPECT_EQ(r.metadata["duration"], 3.0);
}

TEST(OpenAiTranscriptionConversion, VerboseAndPlainAnswers) {
  auto verbose = convert(R"({"language":"english","duration":2.5,"text":" hi, there ","words":[)"
                         R"({"word":"hi,","start":0.1,"end":0.4},{"word":"there","start":0.5,"end":0.9}]})");
  const auto& alt = verbose.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alt.transcript, "hi, there");
  EXPECT_EQ(alt.words.at(0), (BatchWord{"hi", 0.1, 0.4, 1.0, 0, std::nullopt, "hi,"}));
  EXPECT_EQ(verbose.metadata,
            (nlohmann::json{{"language", "english"}, {"duration", 2.5}, {"timing_source", "provider_word"}}));
  auto empty = convert(R"({"language":"en","duration":1,"text":"x"})");
  EXPECT_TRUE(empty.results.channels.at(0).alternatives.at(0).words.empty());
  EXPECT_EQ(empty.metadata["timing_source"], "provider_word");

  auto plain = convert(R"({"text":"hi","usage":{"type":"duration","seconds":0}})");
  EXPECT_EQ(plain.metadata, (nlohmann::json{{"usage", {{"seconds", 0.0}, {"type", "duration"}}},
                                            {"timing_source", "synthetic_text"}}));
  auto timed = convert(R"({"text":"hi","usage":{"type":"duration","seconds":7.5}})");
  EXPECT_EQ(timed.metadata["duration"], 7.5);
  EXPECT_EQ(timed.results.channels.size(), 1u);
}

TEST(TextWords, EdgePunctuation) {
  const struct {
    std::string_view in, out;
  } cases[] = {{"Hello,", "Hello"}, {"\"quoted\"", "quoted"}, {"...", "..."}, {"it's", "it's"},
               {"«oui»", "«oui»"},  {"(a)", "a"},             {"", ""},       {"~x~!", "x"}};
  for (const auto& c : cases) EXPECT_EQ(word_text_without_edge_punctuation(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessarin_client::openai
