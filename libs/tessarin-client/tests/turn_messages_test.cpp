// The readers of the turn-based and OpenAI-shaped families: AssemblyAI, DashScope, Deepgram Flux and
// Cartesia.
#include <gtest/gtest.h>

#include "message_outcome.hpp"
#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/adapter/dashscope/realtime_events.hpp"
#include "tessarin-client/adapter/deepgram_flux.hpp"

namespace tc = tessarin_client;

namespace {

TEST(AssemblyAIMessages, KindsWordsAndDefaults) {
  const std::string turn_defaults =
      R"({"type":"Turn","turn_order":0,"turn_is_formatted":false,"end_of_turn":false,"transcript":"","speaker_label":null,"utterance":null,"language_code":null,"language_confidence":null,"end_of_turn_confidence":0.0,"words":[]})";
  const FrameCase cases[] = {
      {R"({"type":"Begin","id":"s","expires_at":1700000000})", R"({"type":"Begin","id":"s","expires_at":1700000000})"},
      {R"({"type":"Begin","id":"s","expires_at":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"Begin","id":"s","expires_at":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"Begin","id":"s","expires_at":1e3})", "error: invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"Begin","id":"s","expires_at":"1"})", "error: invalid type: string \"1\", expected u64"},
      {R"({"type":"begin","id":5})", R"({"type":"Unknown"})"},
      {R"({"type":"SessionInformation","x":[null]})", R"({"type":"Unknown"})"},
      {R"({"type":"Termination","audio_duration_seconds":12,"session_duration_seconds":13})",
       R"({"type":"Termination","audio_duration_seconds":12,"session_duration_seconds":13})"},
      {R"({"type":"Termination","audio_duration_seconds":12})", "error: missing field `session_duration_seconds`"},
      {R"({"type":"Termination","audio_duration_seconds":12.5,"session_duration_seconds":13})",
       "error: invalid type: floating point `12.5`, expected u64"},
      {R"({"type":"Error"})", "error: missing field `error`"},
      {R"({"type":"Error","error":"bad key"})", R"({"type":"Error","error":"bad key"})"},
      {R"({"type":"Turn"})", turn_defaults},
      {R"({"type":"Turn","words":[{"text":"hi"}],"punctuated_word":1})",
       R"({"type":"Turn","turn_order":0,"turn_is_formatted":false,"end_of_turn":false,"transcript":"","speaker_label":null,"utterance":null,"language_code":null,"language_confidence":null,"end_of_turn_confidence":0.0,"words":[{"text":"hi","start":0,"end":0,"confidence":0.0,"word_is_final":false}]})"},
      {R"({"type":"Turn","words":[{"start":1}]})", "error: missing field `text`"},
      {R"({"type":"Turn","words":[{"text":"a","confidence":1,"word_is_final":true,"start":10,"end":20}]})",
       R"({"type":"Turn","turn_order":0,"turn_is_formatted":false,"end_of_turn":false,"transcript":"","speaker_label":null,"utterance":null,"language_code":null,"language_confidence":null,"end_of_turn_confidence":0.0,"words":[{"text":"a","start":10,"end":20,"confidence":1.0,"word_is_final":true}]})"},
      {R"({"type":"Turn","words":[{"text":"a","word_is_final":null}]})", "error: invalid type: null, expected a boolean"},
      {R"({"type":"Turn","words":[{"text":"a","word_is_final":1}]})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"Turn","words":[null]})", "error: invalid type: null, expected struct AssemblyAIWord"},
      {R"({"type":"Turn","words":["a"]})", "error: invalid type: string \"a\", expected struct AssemblyAIWord"},
      {R"({"type":"Turn","words":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"Turn","turn_order":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"Turn","turn_order":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"Turn","speaker_label":null,"language_confidence":null})", turn_defaults},
      {R"({"type":"Turn","turn_is_formatted":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"Turn","transcript":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"Turn","end_of_turn_confidence":null})", "error: invalid type: null, expected f64"},
      {R"(["Turn",4,true])",
       R"({"type":"Turn","turn_order":4,"turn_is_formatted":true,"end_of_turn":false,"transcript":"","speaker_label":null,"utterance":null,"language_code":null,"language_confidence":null,"end_of_turn_confidence":0.0,"words":[]})"},
      {R"("Turn")", "error: invalid type: string \"Turn\", expected internally tagged enum AssemblyAIMessage at line 1 column 6"},
      {R"({"id":"s"})", "error: missing field `type` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::assemblyai::read_assemblyai_message(c.frame)), c.expected) << c.frame;
  EXPECT_EQ(outcome(json::from_text<tc::assemblyai::TurnMessage>("7")),
            "error: invalid type: integer `7`, expected struct TurnMessage at line 1 column 1");
}

TEST(DashScopeEvents, KindsAndErrorRecord) {
  const std::string completed = R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i")";
  const std::string text = R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i")";
  const FrameCase cases[] = {
      {text + R"(,"content_index":0,"text":"so","stash":"x","begin_time":1})",
       R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i","content_index":0,"text":"so"})"},
      {completed + R"(,"transcript":"t"})",
       R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i","content_index":null,"transcript":"t"})"},
      {completed + R"(,"content_index":null,"transcript":"t"})",
       R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i","content_index":null,"transcript":"t"})"},
      {completed + R"(,"content_index":4294967295,"transcript":"t"})",
       R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i","content_index":4294967295,"transcript":"t"})"},
      {completed + R"(,"content_index":-1,"transcript":"t"})", "error: invalid value: integer `-1`, expected u32"},
      {completed + R"(,"content_index":2.5,"transcript":"t"})", "error: invalid type: floating point `2.5`, expected u32"},
      {completed + R"(,"content_index":3.0,"transcript":"t"})", "error: invalid type: floating point `3.0`, expected u32"},
      {completed + R"(,"content_index":4294967296,"transcript":"t"})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {completed + R"(,"text":"t"})", "error: missing field `transcript`"},
      {text + R"(,"transcript":"t"})", "error: missing field `text`"},
      {R"({"type":"error","error":{}})", R"({"type":"error","error":{"type":"","message":""}})"},
      {R"({"type":"error"})", "error: missing field `error`"},
      {R"({"type":"error","error":null})", "error: invalid type: null, expected struct DashScopeError"},
      {R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"i","error":{"message":"m"}})",
       R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"i","content_index":null,"error":{"type":"","message":"m"}})"},
      {R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"i","error":{"type":null}})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"session.created","session":{"object":"s"}})", "error: missing field `id`"},
      {R"({"type":"session.created","session":{"id":"s","model":"m"}})",
       R"({"type":"session.created","session":{"id":"s"}})"},
      {R"({"type":"input_audio_buffer.cleared","event_id":1,"x":{}})", R"({"type":"input_audio_buffer.cleared"})"},
      {R"({"type":"input_audio_buffer.speech_started","item_id":"i","audio_start_ms":"x"})",
       R"({"type":"input_audio_buffer.speech_started","item_id":"i"})"},
      {R"({"type":"input_audio_buffer.committed"})", "error: missing field `item_id`"},
      {R"({"type":"Error","error":null})", R"({"type":"Unknown"})"},
      {R"({"type":"input_audio_buffer.timeout_triggered"})", R"({"type":"Unknown"})"},
      {R"({"type":"conversation.item.input_audio_transcription.delta","delta":5})", R"({"type":"Unknown"})"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"item_id":"i"})", "error: missing field `type` at line 1 column 15"},
      {R"({"type":"error","type":"error"})", "error: duplicate field `type` at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::dashscope::read_dashscope_event(c.frame)), c.expected) << c.frame;
}

TEST(DeepgramFluxMessages, TurnInfoDefaultsErrorsAndFallback) {
  const FrameCase cases[] = {
      {R"({"type":"TurnInfo","event":"StartOfTurn"})",
       R"({"type":"TurnInfo","request_id":"","event":"StartOfTurn","audio_window_start":0.0,"audio_window_end":0.0,"transcript":"","words":[],"languages":null,"end_of_turn_confidence":null})"},
      {R"({"type":"TurnInfo","event":"EndOfTurn","transcript":"hi","words":[{"word":"hi","start":1,"end":2,"confidence":1}],"end_of_turn_confidence":1,"languages":[]})",
       R"({"type":"TurnInfo","request_id":"","event":"EndOfTurn","audio_window_start":0.0,"audio_window_end":0.0,"transcript":"hi","words":[{"word":"hi","start":1.0,"end":2.0,"confidence":1.0}],"languages":[],"end_of_turn_confidence":1.0})"},
      {R"({"type":"TurnInfo"})", "error: missing field `event`"},
      {R"({"type":"TurnInfo","event":"endOfTurn"})",
       "error: unknown variant `endOfTurn`, expected one of `Update`, `StartOfTurn`, `EagerEndOfTurn`, `TurnResumed`, `EndOfTurn`"},
      {R"({"type":"TurnInfo","event":"Update","request_id":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"TurnInfo","event":"Update","languages":null,"transcript":"a"})",
       R"({"type":"TurnInfo","request_id":"","event":"Update","audio_window_start":0.0,"audio_window_end":0.0,"transcript":"a","words":[],"languages":null,"end_of_turn_confidence":null})"},
      {R"({"type":"TurnInfo","event":"Update","audio_window_start":"0"})", "error: invalid type: string \"0\", expected f64"},
      {R"({"type":"TurnInfo","event":"Update","words":[{"word":"a","start":0,"end":1}]})", "error: missing field `confidence`"},
      {R"({"type":"TurnInfo","event":"Update","words":[["a",0,1]]})",
       "error: invalid length 3, expected struct FluxWord with 4 elements"},
      {R"({"type":"FatalError","description":"d"})", R"({"type":"Error","description":"d","message":null})"},
      {R"({"type":"Error"})", R"({"type":"Error","description":null,"message":null})"},
      {R"({"type":"Error","message":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"Connected","x":{"y":[]}})", R"({"type":"Connected"})"},
      {R"({"type":"turninfo","event":7})", R"({"type":"Unknown"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(json::from_text<tc::deepgram_flux::FluxMessage>(c.frame)), c.expected) << c.frame;
  }
}

TEST(CartesiaEvents, BodiesAndNoFallback) {
  const FrameCase cases[] = {
      {R"({"type":"turn.update","transcript":"","request_id":"r"})",
       R"({"type":"turn.update","transcript":"","request_id":"r"})"},
      {R"({"type":"Turn.update","transcript":"","request_id":"r"})",
       "error: unknown variant `Turn.update`, expected one of `connected`, `turn.start`, `turn.update`, `turn.eager_end`, `turn.resume`, `turn.end`, `done`, `error` at line 1 column 21"},
      {R"({"type":"turn_update"})",
       "error: unknown variant `turn_update`, expected one of `connected`, `turn.start`, `turn.update`, `turn.eager_end`, `turn.resume`, `turn.end`, `done`, `error` at line 1 column 21"},
      {R"({"type":"turn.start"})", "error: missing field `request_id`"},
      {R"({"type":"done","request_id":"r","extra":[1]})", R"({"type":"done","request_id":"r"})"},
      {R"({"type":"error","title":"t"})", R"({"type":"error","title":"t","message":null,"status_code":null})"},
      {R"({"type":"error","title":"t","status_code":400})", R"({"type":"error","title":"t","message":null,"status_code":400})"},
      {R"({"type":"error","title":"t","status_code":400.0})", "error: invalid type: floating point `400.0`, expected i32"},
      {R"({"type":"error","title":"t","status_code":"400"})", "error: invalid type: string \"400\", expected i32"},
      {R"({"type":"error","message":"m"})", "error: missing field `title`"},
      {R"({"type":"error","title":"t","title":"t"})", "error: duplicate field `title`"},
      {"true", "error: invalid type: boolean `true`, expected internally tagged enum CartesiaEvent at line 1 column 4"},
      {R"({})", "error: missing field `type` at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::cartesia::cartesia_event_from_text(c.frame)), c.expected) << c.frame;
}

}  // namespace

namespace {

TEST(DeepgramFluxMessages, WordNamesItself) {
  EXPECT_EQ(outcome(json::from_text<tc::deepgram_flux::FluxWord>(R"("hi")")),
            "error: invalid type: string \"hi\", expected struct FluxWord at line 1 column 4");
  EXPECT_EQ(outcome(json::from_text<tc::deepgram_flux::FluxWord>(R"({"word":"hi","start":1,"end":2,"confidence":1})")),
            R"({"word":"hi","start":1.0,"end":2.0,"confidence":1.0})");
}

}  // namespace
