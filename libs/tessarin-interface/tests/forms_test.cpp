// The JSON forms every interface record shares: array forms with their length texts, the integer
// tag of a parsed value, phases as one-key objects, metadata written in key order.
#include <cmath>

#include <gtest/gtest.h>

#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/batch_stream.hpp"
#include "tessarin-interface/stream.hpp"
#include "round_trip.hpp"

namespace ti = tessarin_interface;

namespace {

using round_trip::from_text;
using round_trip::from_value;

constexpr std::string_view kMeta = R"(["r",["n","v","a"],"u"])";

TEST(InterfaceForms, StreamResponseArrayFormsAndTags) {
  const std::pair<std::string, std::string_view> cases[] = {
      {R"(["UtteranceEnd",[0],2])", R"({"type":"UtteranceEnd","channel":[0],"last_word_end":2.0})"},
      {R"(["Error",null,"m","p"])", R"({"type":"Error","error_code":null,"error_message":"m","provider":"p"})"},
      {R"(["Error",null,"m"])",
       "error: invalid length 2, expected struct variant StreamResponse::ErrorResponse with 3 elements"},
      {R"(["SpeechStarted",[0],1.0,true])",
       "error: invalid length 3, expected struct variant StreamResponse::SpeechStartedResponse with 2 elements"},
      {R"(["Metadata","r","c",3])",
       "error: invalid length 3, expected struct variant StreamResponse::TerminalResponse with 4 elements"},
      {R"(["Results",0,1,true,false,false,[[["t",[],1]]],)" + std::string(kMeta) + R"(,[0,1]])",
       R"({"type":"Results","start":0.0,"duration":1.0,"is_final":true,"speech_final":false,"from_finalize":false,"channel":{"alternatives":[{"transcript":"t","words":[],"confidence":1.0,"languages":[]}]},"metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u","extra":null},"channel_index":[0,1]})"},
      {R"(["Results",0,1,true,false,false,[[]],)" + std::string(kMeta) + "]",
       "error: invalid length 7, expected struct variant StreamResponse::TranscriptResponse with 8 elements"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {"null", "error: invalid type: null, expected internally tagged enum StreamResponse at line 1 column 4"},
      {R"({"type":3,"channel":[0],"last_word_end":1.0})",
       "error: invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Metadata","request_id":"r","created":"c","duration":3,"channels":2.0})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"Metadata","request_id":"r","created":"c","duration":3,"channels":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"Error","error_code":7,"error_message":"m","provider":"p"})",
       R"({"type":"Error","error_code":7,"error_message":"m","provider":"p"})"},
      {R"({"type":"Results","request_id":"x","channel":{"alternatives":[]}})", "error: missing field `start`"},
      {R"({"type":"SpeechStarted","channel":null,"timestamp":1})",
       "error: invalid type: null, expected a sequence"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(from_text<ti::StreamResponse>(in), out) << in;
}

TEST(InterfaceForms, ParsedValueTakesTheVariantIndexAsTag) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":3,"channel":[0],"last_word_end":1.0})",
       R"({"type":"UtteranceEnd","channel":[0],"last_word_end":1.0})"},
      {R"([4,null,"m","p"])", R"({"type":"Error","error_code":null,"error_message":"m","provider":"p"})"},
      {R"({"type":5})", "error: invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "error: invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":"Results"})", "error: missing field `start`"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(from_value<ti::StreamResponse>(in), out) << in;
  // Inside a segment message, read from text, the response is a parsed value too.
  auto segment = json::from_text<ti::BatchSseMessage>(
      R"({"type":"segment","response":{"type":2,"channel":[1],"timestamp":0.5}})");
  ASSERT_TRUE(segment) << segment.error().to_string();
  EXPECT_EQ(std::get<ti::batch_sse::Segment>(*segment).response,
            (ti::StreamResponse{ti::SpeechStartedResponse{{1}, 0.5}}));
}

TEST(InterfaceForms, NestedRecordArrayForms) {
  const std::pair<std::string_view, std::string_view> metadata_cases[] = {
      {kMeta, R"({"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u","extra":null})"},
      {R"(["r",["n","v","a"],"u",{"k":1}])",
       R"({"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u","extra":{"k":1}})"},
      {R"(["r",["n","v","a"]])", "error: invalid length 2, expected struct Metadata with 4 elements"},
      {R"(["r",["n","v","a"],"u",null,1])", "error: invalid length 5, expected fewer elements in array"},
      {R"({"request_id":"r","model_info":["n","v","a"],"model_uuid":"u","extra":{"x":1,"x":2}})",
       R"({"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u","extra":{"x":2}})"},
      {R"({"request_id":"r","model_info":["n","v","a"],"model_uuid":"u","extra":[]})",
       "error: invalid type: sequence, expected a map"},
      {R"({"request_id":"r"})", "error: missing field `model_info`"},
      {R"({"request_id":"r","model_info":["n","v","a"],"model_uuid":null})",
       "error: invalid type: null, expected a string"},
  };
  for (const auto& [in, out] : metadata_cases) EXPECT_EQ(from_value<ti::StreamMetadata>(in), out) << in;

  const std::pair<std::string_view, std::string_view> alternatives_cases[] = {
      {R"(["hi",[],0.5])", R"({"transcript":"hi","words":[],"confidence":0.5,"languages":[]})"},
      {R"(["hi",[]])", "error: invalid length 2, expected struct Alternatives with 4 elements"},
      {R"({"transcript":"hi","words":[],"confidence":1,"languages":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"transcript":"hi","confidence":1})", "error: missing field `words`"},
  };
  for (const auto& [in, out] : alternatives_cases) {
    EXPECT_EQ(from_value<ti::StreamAlternatives>(in), out) << in;
  }

  const std::pair<std::string_view, std::string_view> word_cases[] = {
      {R"(["hi",0,0.5,0.9,null,null,null])",
       R"({"word":"hi","start":0.0,"end":0.5,"confidence":0.9,"speaker":null,"punctuated_word":null,"language":null})"},
      {R"(["hi",0,0.5,0.9])", "error: invalid length 4, expected struct Word with 7 elements"},
      {R"(["hi",0,0.5,0.9,-1,"Hi","en","x"])", "error: invalid length 8, expected fewer elements in array"},
      {R"("hi")", "error: invalid type: string \"hi\", expected struct Word"},
      {R"({"Word":"hi","start":0,"end":1,"confidence":1})", "error: missing field `word`"},
      {R"({"word":"hi","x":1,"x":2})", "error: missing field `start`"},
  };
  for (const auto& [in, out] : word_cases) EXPECT_EQ(from_value<ti::StreamWord>(in), out) << in;
  // From text, surplus elements are unread input.
  EXPECT_EQ(from_text<ti::StreamWord>(R"(["hi",0,0.5,0.9,-1,"Hi","en","x"])"),
            "error: trailing characters at line 1 column 30");
  EXPECT_EQ(from_text<ti::StreamWord>(R"({"word":"hi","word":"hi","start":0,"end":1,"confidence":1})"),
            "error: duplicate field `word` at line 1 column 19");

  // A batch word of four elements takes channel 0 and then misses its speaker.
  EXPECT_EQ(from_value<ti::BatchWord>(R"(["hi",0,0.5,0.9])"),
            "error: invalid length 5, expected struct Word with 7 elements");
  EXPECT_EQ(from_value<ti::BatchResponse>(R"([{"k":1},{"channels":[]}])"),
            R"({"metadata":{"k":1},"results":{"channels":[]}})");
  EXPECT_EQ(from_value<ti::BatchResponse>(R"([{"k":1}])"),
            "error: invalid length 1, expected struct Response with 2 elements");
  EXPECT_EQ(from_value<ti::BatchAlternatives>(R"(["hi",0.5])"),
            R"({"transcript":"hi","confidence":0.5,"words":[]})");
  EXPECT_EQ(from_text<ti::BatchResponse>(R"([{"k":1},{"channels":[]},2])"),
            "error: trailing characters at line 1 column 26");
  EXPECT_EQ(from_text<ti::BatchResponse>("{\"metadata\":null,\"results\":{\"channels\":[]}}\n"),
            R"({"metadata":null,"results":{"channels":[]}})");
}

TEST(InterfaceForms, BatchMetadataIsWrittenInKeyOrder) {
  EXPECT_EQ(from_text<ti::BatchResponse>(
                R"({"metadata":{"b":1,"a":{"d":2,"c":3}},"results":{"channels":[]}})"),
            R"({"metadata":{"a":{"c":3,"d":2},"b":1},"results":{"channels":[]}})");
}

TEST(InterfaceForms, InferenceProgressForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([0.5,null,{"prefill":null}])", R"({"percentage":0.5,"partial_text":null,"phase":"prefill"})"},
      {R"({"percentage":42,"phase":"decoding"})", R"({"percentage":42.0,"partial_text":null,"phase":"decoding"})"},
      {R"({"percentage":0.1,"partial_text":"so","phase":"transcribing"})",
       R"({"percentage":0.1,"partial_text":"so","phase":"transcribing"})"},
      {R"({"percentage":1,"phase":{"prefill":1}})", "error: invalid type: integer `1`, expected unit at line 1 column 36"},
      {R"([0.5,null])", "error: invalid length 2, expected struct InferenceProgress with 3 elements at line 1 column 10"},
      {R"([0.5,null,"decoding",1])", "error: trailing characters at line 1 column 22"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(from_text<ti::InferenceProgress>(in), out) << in;
}

}  // namespace

namespace {

TEST(InterfaceForms, EveryStreamResponseVariantReadsBackWhatItWrites) {
  ti::StreamMetadata metadata{"r", {"n", "v", "a"}, "u", ti::StreamExtraMembers{{"k", {1, "x"}}}};
  ti::StreamWord word{"hi", 0.1, 0.35, 0.5, -1, "Hi,", "en"};
  const ti::StreamResponse responses[] = {
      ti::TranscriptResponse{1.5, 2.25, true, false, true, {{{"hi \"you\"\n", {word}, 0.75, {"en", "de"}}}},
                             metadata, {1, 2}},
      ti::TerminalResponse{"r", "", 1e-7, 4294967295u},
      ti::SpeechStartedResponse{{0, 255}, 1.5},
      ti::UtteranceEndResponse{{}, 3.0},
      ti::ErrorResponse{-2147483647 - 1, "m", "p"},
      ti::ErrorResponse{std::nullopt, "", ""},
  };
  for (const auto& response : responses) {
    const std::string text = json::to_text(response);
    auto back = json::from_text<ti::StreamResponse>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, response) << text;
  }
  // A float that is not finite is written as null, which the reader refuses.
  const std::string text = json::to_text(ti::StreamResponse{ti::UtteranceEndResponse{{0}, std::nan("")}});
  EXPECT_EQ(text, R"({"type":"UtteranceEnd","channel":[0],"last_word_end":null})");
  EXPECT_EQ(json::from_text<ti::StreamResponse>(text).error().message, "invalid type: null, expected f64");
}

}  // namespace
