#include "tessarin-interface/stream.hpp"

#include <gtest/gtest.h>

namespace ti = tessarin_interface;

namespace {

constexpr std::string_view kMetadata =
    R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"})";
constexpr std::string_view kWord = R"({"word":"hi","start":2,"end":2.5,"confidence":0.9})";

std::string results(std::string_view extra_members) {
  return R"({"type":"Results","start":0,"duration":1.5,"is_final":true,"speech_final":false,)"
         R"("from_finalize":false,"channel":{"alternatives":[{"transcript":"hi","words":[)" +
         std::string(kWord) + R"(],"confidence":0.9}]},)" + std::string(kMetadata) +
         std::string(extra_members) + "}";
}

// Reads text and writes it back, or gives the error text.
std::string round_trip(std::string_view text) {
  auto response = json::from_text<ti::StreamResponse>(text);
  return response ? json::to_text(*response) : "error: " + response.error().to_string();
}

TEST(StreamResponseReader, ExactTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {results(R"(,"channel_index":[0,1])"),
       R"({"type":"Results","start":0.0,"duration":1.5,"is_final":true,"speech_final":false,"from_finalize":false,"channel":{"alternatives":[{"transcript":"hi","words":[{"word":"hi","start":2.0,"end":2.5,"confidence":0.9,"speaker":null,"punctuated_word":null,"language":null}],"confidence":0.9,"languages":[]}]},"metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u","extra":null},"channel_index":[0,1]})"},
      {results(""), "error: missing field `channel_index`"},
      {results(R"(,"channel_index":[0,2147483648])"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {results(R"(,"channel_index":[])"), "keeps"},
      {R"({"type":"results"})",
       "error: unknown variant `results`, expected one of `Results`, `Metadata`, `SpeechStarted`, `UtteranceEnd`, `Error` at line 1 column 17"},
      {R"({"channel":[0]})", "error: missing field `type` at line 1 column 15"},
      {R"([1])", "error: invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"channel":[0],"timestamp":1,"type":"SpeechStarted"})",
       R"({"type":"SpeechStarted","channel":[0],"timestamp":1.0})"},
      {R"({"type":"SpeechStarted","channel":[256],"timestamp":1})",
       "error: invalid value: integer `256`, expected u8"},
      {R"({"type":"UtteranceEnd","channel":[1],"last_word_end":3.25,"x":{"y":[1]}})",
       R"({"type":"UtteranceEnd","channel":[1],"last_word_end":3.25})"},
      {R"({"type":"UtteranceEnd","channel":[1]})", "error: missing field `last_word_end`"},
      {R"({"type":"Metadata","request_id":"r","created":"c","duration":10,"channels":2})",
       R"({"type":"Metadata","request_id":"r","created":"c","duration":10.0,"channels":2})"},
      {R"({"type":"Metadata","request_id":"r","created":"c","duration":10,"channels":-2})",
       "error: invalid value: integer `-2`, expected u32"},
      {R"({"type":"Error","error_message":"quota","provider":"assemblyai"})",
       R"({"type":"Error","error_code":null,"error_message":"quota","provider":"assemblyai"})"},
      {R"({"type":"Error","error_code":1.0,"error_message":"m","provider":"p"})",
       "error: invalid type: floating point `1.0`, expected i32"},
      {R"({"type":"Error","error_message":"m","error_message":"n","provider":"p"})",
       "error: duplicate field `error_message`"},
      {R"({"type":"Error","error_message":"m","provider":"p"} x)",
       "error: trailing characters at line 1 column 53"},
      {" \t\r\n{\"type\":\"Error\",\"error_message\":\"m\",\"provider\":\"p\"}\n",
       R"({"type":"Error","error_code":null,"error_message":"m","provider":"p"})"},
  };
  for (const auto& [in, out] : cases) {
    if (out == "keeps") {
      EXPECT_FALSE(round_trip(in).starts_with("error")) << in;
      continue;
    }
    EXPECT_EQ(round_trip(in), out) << in;
  }
}

TEST(StreamResponseReader, NestedRecordTextsNameTheShortRecords) {
  const std::pair<std::string, std::string> cases[] = {
      {results(R"(,"channel_index":[0,1],"channel":{"alternatives":[{"transcript":"t","words":[{"word":"w","start":0,"end":1,"confidence":1,"speaker":1.0}],"confidence":1}]})"),
       "error: duplicate field `channel`"},
      {R"({"type":"Results","channel":{"alternatives":[{"transcript":"t","words":[["w",0,1]],"confidence":1}]}})",
       "error: invalid length 3, expected struct Word with 7 elements"},
      {R"({"type":"Results","channel":{"alternatives":[["t"]]}})",
       "error: invalid length 1, expected struct Alternatives with 4 elements"},
      {R"({"type":"Results","channel":{"alternatives":[{"transcript":"t","words":[{"word":"w","start":0,"end":1,"confidence":1,"speaker":1.0}],"confidence":1}]}})",
       "error: invalid type: floating point `1.0`, expected i32"},
      {R"({"type":"Results","metadata":{"request_id":"r","model_info":{"name":"n"}}})",
       "error: missing field `version`"},
      {R"({"type":"Results","metadata":7})",
       "error: invalid type: integer `7`, expected struct Metadata"},
      {R"({"type":"Results","channel":[]})",
       "error: invalid length 0, expected struct Channel with 1 element"},
      {R"({"type":"Results","metadata":{"request_id":"r","model_info":[],"model_uuid":"u"}})",
       "error: invalid length 0, expected struct ModelInfo with 3 elements"},
      {R"({"type":"Results"})", "error: missing field `start`"},
      {R"({"type":"Results","start":"1"})", "error: invalid type: string \"1\", expected f64"},
      {R"({"type":"Results","is_final":1})", "error: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(round_trip(in), out) << in;
}

TEST(StreamResponseReader, ExtraKeepsItsMembersAndNullIsNone) {
  auto with = [](std::string_view extra) {
    std::string text = results(R"(,"channel_index":[0,1])");
    text.insert(text.find(R"("model_uuid":"u")") + 16, extra);
    return round_trip(text);
  };
  EXPECT_NE(with("").find(R"("extra":null)"), std::string::npos);
  EXPECT_NE(with(R"(,"extra":null)").find(R"("extra":null)"), std::string::npos);
  EXPECT_NE(with(R"(,"extra":{"started_unix_millis":5,"x":[1]})")
                .find(R"("extra":{"started_unix_millis":5,"x":[1]})"),
            std::string::npos);
  EXPECT_TRUE(with(R"(,"extra":[1])").starts_with("error: invalid type: sequence, expected a map"));
}

TEST(StreamResponse, WordAndSpeechTypesKeepTheirKinds) {
  auto response = json::from_text<ti::StreamResponse>(results(R"(,"channel_index":[0,1])")).value();
  const auto& word = std::get<ti::TranscriptResponse>(response).channel.alternatives[0].words[0];
  EXPECT_EQ(word.start, 2.0);
  EXPECT_FALSE(word.speaker);
  EXPECT_FALSE(word.punctuated_word);
}

TEST(StreamResponse, SetChannelIndexTouchesOnlyResults) {
  auto response = json::from_text<ti::StreamResponse>(results(R"(,"channel_index":[0,1])")).value();
  ti::set_channel_index(response, 1, 2);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(response).channel_index, (std::vector<int>{1, 2}));
  ti::StreamResponse error = ti::ErrorResponse{std::nullopt, "m", "p"};
  ti::set_channel_index(error, 1, 2);
  EXPECT_EQ(error, (ti::StreamResponse{ti::ErrorResponse{std::nullopt, "m", "p"}}));
}

TEST(StreamMetadataDefault, FreshDistinctUuids) {
  auto a = ti::stream_metadata_default();
  auto b = ti::stream_metadata_default();
  EXPECT_NE(a.request_id, b.request_id);
  EXPECT_NE(a.request_id, a.model_uuid);
  EXPECT_EQ(a.request_id.size(), 36u);
  EXPECT_EQ(a.request_id[14], '4');
  EXPECT_EQ(a.model_info, ti::StreamModelInfo{});
  EXPECT_FALSE(a.extra);
  a.extra = ti::StreamExtra{5}.to_members();
  EXPECT_EQ(json::to_text(a.extra), R"({"started_unix_millis":5})");
}

}  // namespace
