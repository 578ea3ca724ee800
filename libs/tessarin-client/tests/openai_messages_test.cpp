#include <gtest/gtest.h>

#include "message_outcome.hpp"
#include "tessarin-client/adapter/openai/realtime_events.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"

namespace openai = tessarin_client::openai;

namespace {

std::string server_event(const std::string& frame) { return outcome(openai::read_server_event(frame)); }

// The shared decoding rules, shown on the realtime family.
TEST(ProviderFrameRules, KeysNumbersTagsAndTrailingText) {
  // With the frame's object, 127 levels and 128.
  const std::string deep_unknown = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const FrameCase cases[] = {
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":250})",
       R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":250})"},
      {R"({"event_id":"e","item_id":"i","audio_start_ms":0,"type":"input_audio_buffer.speech_started"})",
       R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":0})"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":250.0})",
       "error: invalid type: floating point `250.0`, expected u64"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":2.5e2})",
       "error: invalid type: floating point `250.0`, expected u64"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":"250"})",
       "error: invalid type: string \"250\", expected u64"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":18446744073709551615})",
       R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":18446744073709551615})"},
      {R"({"type":"input_audio_buffer.speech_started","event_id":"e","item_id":"i","audio_start_ms":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":-0,"transcript":""})",
       "error: invalid type: floating point `-0.0`, expected u32"},
      // Keys match after unescaping, letter case counts, unknown keys are dropped whatever they hold.
      {R"({"type":"input_audio_buffer.cleared","event_\u0069d":"e"})",
       R"({"type":"input_audio_buffer.cleared","event_id":"e"})"},
      {R"({"type":"input_audio_buffer.cleared","Event_id":"e"})", "error: missing field `event_id`"},
      {R"({"type":"input_audio_buffer.cleared","event_id":"e","x":)" + deep_unknown + R"(,"x":{}})",
       R"({"type":"input_audio_buffer.cleared","event_id":"e"})"},
      {R"({"type":"input_audio_buffer.cleared","event_id":"e","x":)" + too_deep + "}",
       "error: recursion limit exceeded at line 1 column 183"},
      {R"({"type":"input_audio_buffer.cleared","event_id":"e","event_id":"e"})", "error: duplicate field `event_id`"},
      {R"({"type":"input_audio_buffer.committed","event_id":"e"})", "error: missing field `item_id`"},
      {R"({"type":"input_audio_buffer.committed","event_id":"e","item_id":"i","more":[1,{"a":null}]})",
       R"({"type":"input_audio_buffer.committed","event_id":"e","item_id":"i"})"},
      {R"({"type":"input_audio_buffer.timeout_triggered","event_id":"e","item_id":"i","audio_end_ms":1})",
       "error: missing field `audio_start_ms`"},
      // Tags: any other string is Unknown, another kind fails, one tag only.
      {R"({"type":"Error","error":5})", R"({"type":"Unknown"})"},
      {R"({"type":"error ","event_id":null})", R"({"type":"Unknown"})"},
      {R"({"type":7})", "error: invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"event_id":"e"})", "error: missing field `type` at line 1 column 16"},
      {R"({"type":"x","type":"x"})", "error: duplicate field `type` at line 1 column 18"},
      {R"("session.created")",
       "error: invalid type: string \"session.created\", expected internally tagged enum ServerEvent at line 1 column 17"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"{\"type\":\"x\"} \r\n\t", R"({"type":"Unknown"})"},
      {R"({"type":"x"} {})", "error: trailing characters at line 1 column 14"},
      {R"({"type":"x"}x)", "error: trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_event(c.frame), c.expected) << c.frame;
}

TEST(OpenAiServerEvent, SessionAndErrorKinds) {
  const FrameCase cases[] = {
      {R"({"type":"session.created","event_id":"e","session":{"id":"s","model":"m","audio":{}}})",
       R"({"type":"session.created","event_id":"e","session":{"id":"s"}})"},
      {R"({"type":"session.updated","event_id":"e","session":{"model":"m"}})", "error: missing field `id`"},
      {R"({"type":"session.updated","event_id":"e","session":null})",
       "error: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"session.created","event_id":"e","session":"s"})",
       "error: invalid type: string \"s\", expected struct SessionInfo"},
      {R"({"type":"session.created","event_id":"e"})", "error: missing field `session`"},
      {R"({"type":"error","event_id":"e"})", "error: missing field `error`"},
      {R"({"type":"error","error":{}})", "error: missing field `event_id`"},
      {R"({"type":"error","event_id":"e","error":{"code":"rate","message":"slow"}})",
       R"({"type":"error","event_id":"e","error":{"type":null,"code":"rate","message":"slow","param":null,"event_id":null}})"},
      {R"({"type":"error","event_id":"e","error":{"code":400}})",
       "error: invalid type: integer `400`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_event(c.frame), c.expected) << c.frame;
}

TEST(OpenAiServerEvent, TranscriptionItemKinds) {
  const std::string delta = R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e","item_id":"i")";
  const std::string completed =
      R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i")";
  const std::string segment = R"({"type":"conversation.item.input_audio_transcription.segment","event_id":"e","item_id":"i","content_index":0,"id":"g","text":"t")";
  const std::string failed =
      R"({"type":"conversation.item.input_audio_transcription.failed","event_id":"e","item_id":"i","content_index":0)";
  const FrameCase cases[] = {
      {delta + R"(,"delta":"Hel"})",
       R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e","item_id":"i","content_index":null,"delta":"Hel","logprobs":[],"obfuscation":null})"},
      {delta + "}", "error: missing field `delta`"},
      {delta + R"(,"delta":"a","logprobs":null})", "error: invalid type: null, expected a sequence"},
      {delta + R"(,"delta":"a","content_index":null,"logprobs":[{"token":"hi","bytes":[104,105],"logprob":-0.25},{}]})",
       R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e","item_id":"i","content_index":null,"delta":"a","logprobs":[{"token":"hi","bytes":[104,105],"logprob":-0.25},{"token":null,"bytes":null,"logprob":null}],"obfuscation":null})"},
      {delta + R"(,"delta":"a","logprobs":[{"bytes":[256]}]})", "error: invalid value: integer `256`, expected u8"},
      {delta + R"(,"delta":"a","logprobs":[{"bytes":[-1]}]})", "error: invalid value: integer `-1`, expected u8"},
      {delta + R"(,"delta":"a","logprobs":["hi"]})",
       "error: invalid type: string \"hi\", expected struct TranscriptionLogprob"},
      {delta + R"(,"delta":"a","logprobs":[{"bytes":"hi"}]})", "error: invalid type: string \"hi\", expected a sequence"},
      {completed + R"(,"transcript":"t"})", "error: missing field `content_index`"},
      {completed + R"(,"content_index":0})", "error: missing field `transcript`"},
      {completed + "}", "error: missing field `content_index`"},
      {completed + R"(,"content_index":0,"transcript":"t","usage":{"type":"tokens","input_tokens":10,"output_tokens":4,"total_tokens":14}})",
       R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":0,"transcript":"t","usage":{"input_tokens":10,"output_tokens":4,"total_tokens":14,"type":"tokens","input_token_details":null},"logprobs":[]})"},
      {completed + R"(,"content_index":4294967295,"transcript":"t","usage":{"type":"duration","seconds":2.5}})",
       R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":4294967295,"transcript":"t","usage":{"seconds":2.5,"type":"duration"},"logprobs":[]})"},
      {completed + R"(,"content_index":0,"transcript":"t","usage":null})",
       R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":0,"transcript":"t","usage":null,"logprobs":[]})"},
      {completed + R"(,"content_index":0,"transcript":"t","usage":{"type":"duration","seconds":3,"input_tokens":1,"output_tokens":1,"total_tokens":2}})",
       R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e","item_id":"i","content_index":0,"transcript":"t","usage":{"seconds":3.0,"type":"duration"},"logprobs":[]})"},
      {completed + R"(,"content_index":0,"transcript":"t","usage":{"seconds":3}})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {completed + R"(,"content_index":4294967296,"transcript":"t"})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {segment + R"(,"start":1,"end":2.5})",
       R"({"type":"conversation.item.input_audio_transcription.segment","event_id":"e","item_id":"i","content_index":0,"id":"g","start":1.0,"end":2.5,"text":"t","speaker":null})"},
      {segment + R"(,"start":1})", "error: missing field `end`"},
      {failed + R"(,"error":{}})",
       R"({"type":"conversation.item.input_audio_transcription.failed","event_id":"e","item_id":"i","content_index":0,"error":{"type":null,"code":null,"message":null,"param":null,"event_id":null}})"},
      {failed + R"(,"error":null})", "error: invalid type: null, expected struct ErrorInfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_event(c.frame), c.expected) << c.frame;
}

TEST(OpenAiTranscriptionStream, EventsAndUsage) {
  const FrameCase cases[] = {
      {R"({"type":"transcript.text.delta","delta":"Hel"})",
       R"({"type":"transcript.text.delta","delta":"Hel","logprobs":[]})"},
      {R"({"delta":"Hel","type":"transcript.text.delta"})",
       R"({"type":"transcript.text.delta","delta":"Hel","logprobs":[]})"},
      {R"({"type":"transcript.text.delta"})", "error: missing field `delta`"},
      {R"({"type":"transcript.text.delta","delta":"a","delta":"b"})", "error: duplicate field `delta`"},
      {R"({"type":"transcript.text.delta","delta":"a","logprobs":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"transcript.text.done","text":"","usage":null})",
       R"({"type":"transcript.text.done","text":"","logprobs":[],"usage":null})"},
      {R"({"type":"transcript.text.segment","text":"x"})",
       "error: unknown variant `transcript.text.segment`, expected `transcript.text.delta` or `transcript.text.done` at line 1 column 33"},
      {R"({"text":"x"})", "error: missing field `type` at line 1 column 12"},
      {R"(["transcript.text.delta","a",[{"token":"t"}]])",
       R"({"type":"transcript.text.delta","delta":"a","logprobs":[{"token":"t","bytes":null,"logprob":null}]})"},
      {R"(["transcript.text.delta"])",
       "error: invalid length 0, expected struct variant TranscriptionStreamEvent::TextDelta with 2 elements"},
      {R"(["transcript.text.done","t",[]])",
       "error: invalid length 2, expected struct variant TranscriptionStreamEvent::TextDone with 3 elements"},
      {R"(7)", "error: invalid type: integer `7`, expected internally tagged enum TranscriptionStreamEvent at line 1 column 1"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"duration","seconds":12}})",
       R"({"type":"transcript.text.done","text":"t","logprobs":[],"usage":{"seconds":12.0,"type":"duration"}})"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":{"duration":null},"seconds":12}})",
       R"({"type":"transcript.text.done","text":"t","logprobs":[],"usage":{"seconds":12.0,"type":"duration"}})"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"tokens","input_tokens":10,"output_tokens":5,"total_tokens":15,"input_token_details":{"audio_tokens":7},"item_id":"x"}})",
       R"({"type":"transcript.text.done","text":"t","logprobs":[],"usage":{"input_tokens":10,"output_tokens":5,"total_tokens":15,"type":"tokens","input_token_details":{"audio_tokens":7,"text_tokens":null}}})"},
      {R"({"type":"transcript.text.done","text":"t","usage":["tokens"]})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"tokens","input_tokens":10,"output_tokens":5}})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"tokens","input_tokens":-1,"output_tokens":5,"total_tokens":4}})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"tokens","input_tokens":1.5,"output_tokens":5,"total_tokens":4}})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {R"({"type":"transcript.text.done","text":"t","usage":{"type":"tokens","seconds":3}})",
       "error: data did not match any variant of untagged enum TranscriptionUsage"},
      {R"({"type":"transcript.text.done","text":"t","logprobs":[{"bytes":[104,300]}]})",
       "error: invalid value: integer `300`, expected u8"},
      {"{\"type\":\"transcript.text.delta\",\"delta\":\"a\"}\n", R"({"type":"transcript.text.delta","delta":"a","logprobs":[]})"},
      {R"({"type":"transcript.text.delta","delta":"a"}x)", "error: trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(openai::read_transcription_stream_event(c.frame)), c.expected) << c.frame;
  }
}

TEST(OpenAiTranscriptionStream, UsageArrayFormsAndWriterRoundTrip) {
  EXPECT_EQ(outcome(json::from_text<openai::TokenUsage>(R"([1,2,3,"tokens"])")),
            "error: invalid length 4, expected struct TokenUsage with 5 elements at line 1 column 16");
  EXPECT_EQ(outcome(json::from_text<openai::TranscriptionUsage>(R"([2.5,"duration"])")),
            R"({"seconds":2.5,"type":"duration"})");
  const openai::TranscriptionStreamEvent events[] = {
      openai::TextDelta{"a\"b", {{"t", std::vector<std::uint8_t>{0, 255}, -1.5}, {}}},
      openai::TextDone{"", {}, openai::TranscriptionUsage{openai::TokenUsage{1, 2, 18446744073709551615u, {},
                                                                             openai::InputTokenDetails{3, {}}}}},
      openai::TextDone{"t", {}, openai::TranscriptionUsage{openai::DurationUsage{0.25}}},
      openai::TextDone{"t", {}, std::nullopt},
  };
  for (const auto& event : events) {
    const std::string text = json::to_text(event);
    EXPECT_EQ(openai::read_transcription_stream_event(text), event) << text;
  }
}

}  // namespace
