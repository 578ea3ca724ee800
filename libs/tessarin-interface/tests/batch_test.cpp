#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/batch_stream.hpp"

#include <gtest/gtest.h>

#include "round_trip.hpp"

namespace ti = tessarin_interface;

namespace {

TEST(BatchResponseReader, ExactTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"metadata":null,"results":{"channels":[]}})", R"({"metadata":null,"results":{"channels":[]}})"},
      {R"({"results":{"channels":[]}})", "error: missing field `metadata` at line 1 column 27"},
      {R"({"metadata":{"duration":3},"results":{"channels":[{"alternatives":[{"transcript":"a b","confidence":0.5}]}]}})",
       R"({"metadata":{"duration":3},"results":{"channels":[{"alternatives":[{"transcript":"a b","confidence":0.5,"words":[]}]}]}})"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[["t",1]]}]}})",
       R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1.0,"words":[]}]}]}})"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"language":"en"}]}]}]}})",
       R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1.0,"words":[{"word":"w","start":0.0,"end":1.0,"confidence":1.0,"channel":0,"speaker":null,"punctuated_word":null}]}]}]}})"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"channel":-1,"speaker":3,"punctuated_word":"W."}]}]}]}})",
       R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1.0,"words":[{"word":"w","start":0.0,"end":1.0,"confidence":1.0,"channel":-1,"speaker":3,"punctuated_word":"W."}]}]}]}})"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"channel":null}]}]}]}})",
       "error: invalid type: null, expected i32 at line 1 column 155"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":"1"}]}]}]}})",
       "error: invalid type: string \"1\", expected f64 at line 1 column 142"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"channel":2147483648}]}]}]}})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 161"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"speaker":-1}]}]}]}})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 153"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[{"word":"w","start":0,"end":1,"confidence":1,"speaker":2.5}]}]}]}})",
       "error: invalid type: floating point `2.5`, expected u64 at line 1 column 154"},
      {R"({"metadata":1,"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":1,"words":[["w",0,1,1,0,null]]}]}]}})",
       "error: invalid length 6, expected struct Word with 7 elements at line 1 column 114"},
      {R"({"metadata":1,"metadata":2,"results":{"channels":[]}})", "error: duplicate field `metadata` at line 1 column 24"},
      {R"({"metadata":1,"results":{"channels":[]}} {})", "error: trailing characters at line 1 column 42"},
      {R"({"metadata":1,"results":[]})", "error: invalid length 0, expected struct Results with 1 element at line 1 column 26"},
      {R"({"metadata":1,"results":{"channels":[[]]}})", "error: invalid length 0, expected struct Channel with 1 element at line 1 column 39"},
      {R"([1])", "error: invalid length 1, expected struct Response with 2 elements at line 1 column 3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(round_trip::from_text<ti::BatchResponse>(in), out) << in;
}

TEST(BatchSseMessageReader, ExactTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"progress":{"percentage":0.5,"phase":"decoding"},"type":"progress"})", "progress 0.5"},
      {R"({"type":"progress"})", "error: missing field `progress`"},
      {R"({"type":"error","error":"e"})", "error: missing field `detail`"},
      {R"({"type":"error","error":"e","detail":"d"})", "error e: d"},
      {R"({"type":"Progress"})",
       "error: unknown variant `Progress`, expected one of `progress`, `segment`, `result`, `error` at line 1 column 18"},
      {R"({"type":"progress","progress":{"percentage":1,"phase":"Decoding"}})",
       "error: unknown variant `Decoding`, expected one of `transcribing`, `prefill`, `decoding`"},
      {R"({"type":"progress","progress":{"percentage":1}})", "error: missing field `phase`"},
      {R"({"type":"segment","response":{"type":"UtteranceEnd","channel":[0],"last_word_end":1}})", "segment"},
      {R"({"type":"result","response":{"metadata":null,"results":{"channels":[]}}})", "result"},
      {R"({"type":"result","response":{"metadata":null}})", "error: missing field `results`"},
      {R"("progress")", "error: invalid type: string \"progress\", expected internally tagged enum BatchSseMessage at line 1 column 10"},
      {R"({"type":"progress","progress":[1]})", "error: invalid length 1, expected struct InferenceProgress with 3 elements"},
      {R"({"type":"error","error":"e","detail":"d"}{})", "error: trailing characters at line 1 column 42"},
      {R"(["error","e","d"])", "error e: d"},
      {R"(["error","e"])", "error: invalid length 1, expected struct variant BatchSseMessage::Error with 2 elements"},
      {R"(["progress"])", "error: invalid length 0, expected struct variant BatchSseMessage::Progress with 1 element"},
      {R"(["segment"])", "error: invalid length 0, expected struct variant BatchSseMessage::Segment with 1 element"},
      {R"(["result"])", "error: invalid length 0, expected struct variant BatchSseMessage::Result with 1 element"},
      {R"(["progress",[0.5,null,{"prefill":null}]])", "progress 0.5"},
      {R"({"type":"error","error":"e","detail":"d","code":5})", "error e: d"},
      {R"({"type":"error","error":null,"detail":"d"})", "error: invalid type: null, expected a string"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"done"})",
       "error: unknown variant `done`, expected one of `progress`, `segment`, `result`, `error` at line 1 column 14"},
      {R"({"type":"segment"})", "error: missing field `response`"},
      {"[]", "error: missing field `type` at line 1 column 2"},
  };
  for (const auto& [in, out] : cases) {
    auto message = json::from_text<ti::BatchSseMessage>(in);
    std::string got;
    if (!message) {
      got = "error: " + message.error().to_string();
    } else if (auto* p = std::get_if<ti::batch_sse::Progress>(&*message)) {
      got = "progress " + json::to_text(p->progress.percentage);
    } else if (auto* e = std::get_if<ti::batch_sse::Error>(&*message)) {
      got = "error " + e->error + ": " + e->detail;
    } else {
      got = std::holds_alternative<ti::batch_sse::Segment>(*message) ? "segment" : "result";
    }
    EXPECT_EQ(got, out) << in;
  }
}

TEST(InferenceProgressReader, PartialTextDefaultsToNone) {
  auto progress = json::from_text<ti::InferenceProgress>(R"({"percentage":0.25,"phase":"prefill"})").value();
  EXPECT_FALSE(progress.partial_text);
  EXPECT_EQ(progress.phase, ti::InferencePhase::prefill);
  EXPECT_EQ(json::from_text<ti::InferenceProgress>(R"({"percentage":1,"phase":"PREFILL"})").error().to_string(),
            "unknown variant `PREFILL`, expected one of `transcribing`, `prefill`, `decoding` at line 1 column 33");
}

TEST(BatchStreamEventWriter, Goldens) {
  namespace e = ti::batch_stream_event;
  const std::pair<ti::BatchStreamEvent, std::string_view> cases[] = {
      {e::Progress{0.5, std::nullopt}, R"({"type":"progress","percentage":0.5,"partial_text":null})"},
      {e::Progress{1, "hi"}, R"({"type":"progress","percentage":1.0,"partial_text":"hi"})"},
      {e::Segment{ti::UtteranceEndResponse{{0}, 1.5}, 0.25},
       R"({"type":"segment","response":{"type":"UtteranceEnd","channel":[0],"last_word_end":1.5},"percentage":0.25})"},
      {e::Terminal{"r", "c", 12.5, 2},
       R"({"type":"terminal","request_id":"r","created":"c","duration":12.5,"channels":2})"},
      {e::Result{ti::BatchResponse{nullptr, {}}},
       R"({"type":"result","response":{"metadata":null,"results":{"channels":[]}}})"},
      {e::Error{std::nullopt, "boom", "deepgram"},
       R"({"type":"error","error_code":null,"error_message":"boom","provider":"deepgram"})"},
      {e::Error{429, "slow", "openai"},
       R"({"type":"error","error_code":429,"error_message":"slow","provider":"openai"})"},
  };
  for (const auto& [event, golden] : cases) EXPECT_EQ(json::to_text(event), golden);
}

}  // namespace
