// The readers of Gladia's, Mistral's, ElevenLabs' and Meta's live message families.
#include <gtest/gtest.h>

#include "message_outcome.hpp"
#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"
#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"
#include "tessarin-client/adapter/gladia/live_messages.hpp"
#include "tessarin-client/adapter/meta/realtime_events.hpp"
#include "tessarin-client/adapter/mistral/realtime_events.hpp"

namespace tc = tessarin_client;

namespace {

TEST(GladiaMessages, KindsAndTheErrorsTwoSpellings) {
  const FrameCase cases[] = {
      {R"({"type":"start_session","id":"s"})", R"({"type":"start_session","id":"s"})"},
      {R"({"type":"start_session"})", "error: missing field `id`"},
      {R"({"type":"end_session","session_id":"s"})", "error: missing field `id`"},
      {R"({"type":"speech_start"})", R"({"type":"speech_start","session_id":null})"},
      {R"({"type":"speech_end","session_id":null,"id":5})", R"({"type":"speech_end","session_id":null})"},
      {R"({"type":"start_recording","session_id":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"error","message":"m","id":"s"})", R"({"type":"error","message":"m","code":null,"session_id":"s"})"},
      {R"({"type":"error","message":"m","session_id":"s","code":-4})",
       R"({"type":"error","message":"m","code":-4,"session_id":"s"})"},
      {R"({"type":"error","message":"m","id":"s","session_id":"s"})", "error: duplicate field `session_id`"},
      {R"({"type":"error","message":"m","id":"s","id":"t"})", "error: duplicate field `session_id`"},
      {R"({"type":"error","message":"m","code":4.0})", "error: invalid type: floating point `4.0`, expected i32"},
      {R"({"type":"error","message":"m","code":true})", "error: invalid type: boolean `true`, expected i32"},
      {R"({"type":"error","code":4})", "error: missing field `message`"},
      {R"({"type":"Transcript","data":7})", R"({"type":"Unknown"})"},
      {R"({"type":"post_final_transcript","data":null})", R"({"type":"Unknown"})"},
      {R"({"type":"transcript","data":{"utterance":{}}})",
       R"({"type":"transcript","session_id":"","data":{"id":"","is_final":false,"utterance":{"text":"","start":0.0,"end":0.0,"language":null,"channel":null,"words":[]}}})"},
      {R"({"type":"transcript","session_id":"s","data":{"id":"u","is_final":true,"utterance":{"text":"hi","start":1,"end":1.5,"language":"en","channel":1,"confidence":0.5,"words":[{},{"word":"hi","start":2}]}}})",
       R"({"type":"transcript","session_id":"s","data":{"id":"u","is_final":true,"utterance":{"text":"hi","start":1.0,"end":1.5,"language":"en","channel":1,"words":[{"word":"","start":0.0,"end":0.0,"confidence":0.0},{"word":"hi","start":2.0,"end":0.0,"confidence":0.0}]}}})"},
      {R"({"type":"transcript","session_id":"s"})", "error: missing field `data`"},
      {R"({"type":"transcript","data":{}})", "error: missing field `utterance`"},
      {R"({"type":"transcript","data":{"is_final":1,"utterance":{}}})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"transcript","data":{"is_final":"true","utterance":{}}})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"transcript","data":{"utterance":{"words":[{"start":"2"}]}}})",
       "error: invalid type: string \"2\", expected f64"},
      {R"({"type":"transcript","data":{"utterance":{"words":[{"start":null}]}}})", "error: invalid type: null, expected f64"},
      {R"({"type":"transcript","data":{"utterance":{"words":null}}})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"transcript","data":{"utterance":{"channel":2147483648}}})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"transcript","session_id":null,"data":{"utterance":{}}})", "error: invalid type: null, expected a string"},
      {R"({"type":"transcript","data":null})", "error: invalid type: null, expected struct TranscriptData"},
      {R"({"type":"transcript","data":{"utterance":"hi"}})", "error: invalid type: string \"hi\", expected struct Utterance"},
      {R"(["transcript","s"])", "error: invalid length 1, expected struct TranscriptMessage with 2 elements"},
      {R"(["transcript","s",["u",true,["hi",0,1]]])",
       R"({"type":"transcript","session_id":"s","data":{"id":"u","is_final":true,"utterance":{"text":"hi","start":0.0,"end":1.0,"language":null,"channel":null,"words":[]}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::gladia::read_gladia_message(c.frame)), c.expected) << c.frame;
}

TEST(MistralEvents, KindsAndNestedRecords) {
  const FrameCase cases[] = {
      {R"({"type":"transcription.text.delta","text":"hi"})", R"({"type":"transcription.text.delta","text":"hi"})"},
      {R"({"type":"transcription.text.delta","text":""})", R"({"type":"transcription.text.delta","text":""})"},
      {R"({"type":"transcription.text.delta"})", "error: missing field `text`"},
      {R"({"type":"transcription.segment","text":"t","start":1,"end":2.5})",
       R"({"type":"transcription.segment","text":"t","start":1.0,"end":2.5,"speaker_id":null})"},
      {R"({"type":"transcription.segment"})", "error: missing field `text`"},
      {R"({"type":"transcription.segment","text":"t","end":1})", "error: missing field `start`"},
      {R"({"type":"transcription.segment","text":"t","start":"1","end":2})", "error: invalid type: string \"1\", expected f64"},
      {R"({"type":"transcription.done"})", R"({"type":"transcription.done","model":null,"text":null})"},
      {R"({"type":"transcription.done","model":null,"text":null})", R"({"type":"transcription.done","model":null,"text":null})"},
      {R"({"type":"session.created","session":{}})", R"({"type":"session.created","session":{"request_id":null,"model":null}})"},
      {R"({"type":"session.created"})", "error: missing field `session`"},
      {R"({"type":"session.updated","session":true})", "error: invalid type: boolean `true`, expected struct SessionInfo"},
      {R"({"type":"transcription.language"})", "error: missing field `audio_language`"},
      {R"({"type":"error","error":{"message":"m","code":"4"}})", "error: invalid type: string \"4\", expected i32"},
      {R"({"type":"error","error":{"message":"m","code":4.5}})", "error: invalid type: floating point `4.5`, expected i32"},
      {R"({"type":"error","error":{"message":"m","code":2147483648}})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"error","error":{"message":"m"}})", "error: missing field `code`"},
      {R"({"type":"error","error":{"message":"m","code":429,"type":"x"}})",
       R"({"type":"error","error":{"message":"m","code":429}})"},
      {R"({"type":"Error","error":3})", R"({"type":"Unknown"})"},
      {R"({"type":"transcription.paused","x":1})", R"({"type":"Unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::mistral::read_mistral_event(c.frame)), c.expected) << c.frame;
}

TEST(ElevenLabsMessages, DefaultsWordsAndFallback) {
  const FrameCase cases[] = {
      {R"({"message_type":"partial_transcript"})", R"({"message_type":"partial_transcript","text":""})"},
      {R"({"message_type":"partial_transcript","text":null})", "error: invalid type: null, expected a string"},
      {R"({"message_type":"committed_transcript_with_timestamps","text":"hi"})",
       R"({"message_type":"committed_transcript_with_timestamps","text":"hi","words":[]})"},
      {R"({"message_type":"committed_transcript_with_timestamps","words":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"message_type":"committed_transcript_with_timestamps","words":[{"text":"hi","type":"word","start":1},{"text":" ","type":"spacing"},{"text":"x"}]})",
       R"({"message_type":"committed_transcript_with_timestamps","text":"","words":[{"text":"hi","start":1.0,"end":0.0,"type":"word","speaker_id":null},{"text":" ","start":0.0,"end":0.0,"type":"spacing","speaker_id":null},{"text":"x","start":0.0,"end":0.0,"type":null,"speaker_id":null}]})"},
      {R"({"message_type":"committed_transcript_with_timestamps","words":[{"text":"a"},{"start":null}]})",
       "error: invalid type: null, expected f64"},
      {R"({"message_type":"committed_transcript_with_timestamps","words":[["a"]]})",
       R"({"message_type":"committed_transcript_with_timestamps","text":"","words":[{"text":"a","start":0.0,"end":0.0,"type":null,"speaker_id":null}]})"},
      {R"({"message_type":"error","error":"x"})", R"({"message_type":"error","type":"","message":""})"},
      {R"({"message_type":"session_started","session_id":"s"})",
       R"({"message_type":"session_started","session_id":"s","config":null})"},
      {R"({"message_type":"session_started","session_id":"s","config":null})",
       R"({"message_type":"session_started","session_id":"s","config":null})"},
      {R"({"message_type":"session_started","session_id":"s","config":{"b":[1],"a":"x"}})",
       R"({"message_type":"session_started","session_id":"s","config":{"a":"x","b":[1]}})"},
      {R"({"message_type":"session_started"})", "error: missing field `session_id`"},
      {R"({"message_type":"commit","text":5})", R"({"message_type":"Unknown"})"},
      {R"({"message_type":"Error"})", R"({"message_type":"Unknown"})"},
      {R"({"type":"error"})", "error: missing field `message_type` at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::elevenlabs::read_elevenlabs_message(c.frame)), c.expected) << c.frame;
}

TEST(MetaEvents, TurnIdsAreAnyValue) {
  const FrameCase cases[] = {
      {R"({"type":"speechStart","turnId":7,"audioProcessedMs":1200})",
       R"({"type":"speechStart","turnId":7,"audioProcessedMs":1200})"},
      {R"({"type":"speechStart","turnId":null,"audioProcessedMs":1200})",
       R"({"type":"speechStart","turnId":null,"audioProcessedMs":1200})"},
      {R"({"type":"speechEnd","turnId":{"a":[true]},"audioProcessedMs":0})",
       R"({"type":"speechEnd","turnId":{"a":[true]},"audioProcessedMs":0})"},
      {R"({"type":"speechStart","audioProcessedMs":1200})", "error: missing field `turnId`"},
      {R"({"type":"transcript","transcript":"hi"})", "error: missing field `audioProcessedMs`"},
      {R"({"type":"transcript","transcript":"hi","audioProcessedMs":0})",
       R"({"type":"transcript","transcript":"hi","audioProcessedMs":0})"},
      {R"({"type":"transcript","transcript":"hi","audioProcessedMs":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"transcript","transcript":"hi","audioProcessedMs":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"speechComplete","turnId":"t","audioProcessedMs":5})", "error: missing field `transcript`"},
      {R"({"type":"speechComplete","turnId":"t","transcript":"","audioProcessedMs":5})",
       R"({"type":"speechComplete","turnId":"t","transcript":"","audioProcessedMs":5})"},
      {R"({"type":"Transcript","transcript":5})", R"({"type":"Unknown"})"},
      {R"({"type":"speech_start"})", R"({"type":"Unknown"})"},
      {R"({"type":"speaker","label":"A","confidence":0.5})", R"({"type":"speaker","label":"A"})"},
      {R"({"type":"error"})", "error: missing field `message`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(tc::meta::read_meta_event_frame(c.frame)), c.expected) << c.frame;
}

}  // namespace

namespace {

// The word and turn records read anywhere but a record's place name themselves.
TEST(LiveProviderRecords, NameThemselvesAndTakeTheirDefaultsFromShortArrays) {
  EXPECT_EQ(outcome(json::from_text<tc::assemblyai::TurnMessage>("[]")).substr(0, 30), R"({"turn_order":0,"turn_is_forma)");
  EXPECT_EQ(outcome(json::from_text<tc::elevenlabs::ElevenLabsWord>("null")),
            "error: invalid type: null, expected struct ElevenLabsWord at line 1 column 4");
  EXPECT_EQ(outcome(json::from_text<tc::elevenlabs::ElevenLabsWord>(R"({"text":null})")),
            "error: invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(outcome(json::from_text<tc::gladia::TranscriptMessage>("1")),
            "error: invalid type: integer `1`, expected struct TranscriptMessage at line 1 column 1");
  EXPECT_EQ(outcome(json::from_text<tc::gladia::TranscriptMessage>(R"({"session_id":"s"})")),
            "error: missing field `data` at line 1 column 18");
  EXPECT_EQ(outcome(json::from_text<tc::gladia::Utterance>(R"(["t",1])")),
            R"({"text":"t","start":1.0,"end":0.0,"language":null,"channel":null,"words":[]})");
  EXPECT_EQ(outcome(json::from_text<tc::gladia::Utterance>(R"({"text":"t","text":"u"})")),
            "error: duplicate field `text` at line 1 column 18");
}

}  // namespace
