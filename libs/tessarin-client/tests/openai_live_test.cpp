#include <gtest/gtest.h>

#include "adapter_fixture.hpp"

#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "tessarin-client/adapter/openai/live.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/live_request.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

namespace tc = tessarin_client;
namespace oa = tessarin_client::openai;
namespace ti = tessarin_interface;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

ti::ListenParams params(std::optional<std::string> model, std::vector<std::string> languages = {},
                        std::vector<std::string> keywords = {}) {
  return tessarin_client::testing::listen_params(std::move(model), std::move(languages), std::move(keywords));
}

std::vector<oa::ReadyItem> ok(std::expected<std::vector<oa::ReadyItem>, oa::LimitReason> r) {
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<oa::ReadyItem>{};
}

// ---- ordering state ----

TEST(OpenAIRealtimeState, ReleasesInFirstMentionOrderWithMonotonicSpans) {
  oa::OpenAIRealtimeState s;
  ASSERT_TRUE(s.register_item("A"));
  ASSERT_TRUE(s.register_item("B"));
  ASSERT_TRUE(s.register_item("C"));
  EXPECT_TRUE(ok(s.completed("C", "three words here")).empty());
  EXPECT_TRUE(ok(s.completed("B", "two words")).empty());
  EXPECT_EQ(ok(s.completed("A", "one")), (std::vector<oa::ReadyItem>{{"one", 0, 1}, {"two words", 1, 3},
                                                                      {"three words here", 3, 6}}));
  EXPECT_EQ(s.pending_count(), 0u);
  EXPECT_EQ(s.retained_bytes(), 0u);

  // A failed item never blocks the ones behind it.
  ASSERT_TRUE(s.register_item("D"));
  ASSERT_TRUE(s.register_item("E"));
  EXPECT_EQ(ok(s.completed("E", "e")), std::vector<oa::ReadyItem>{});
  EXPECT_EQ(s.failed("D"), (std::vector<oa::ReadyItem>{{"e", 6, 7}}));
  EXPECT_TRUE(s.failed("D").empty());
  EXPECT_EQ(ok(s.completed("F", "f")), (std::vector<oa::ReadyItem>{{"f", 7, 8}}));
}

TEST(OpenAIRealtimeState, ReleaseSpans) {
  struct Case {
    std::optional<std::uint64_t> start, end;
    std::uint64_t cursor;
    std::string text;
    std::uint64_t want_start, want_end;
  };
  const Case cases[] = {
      {1000, 2000, 1500, "a b c", 1500, 2500},  // keeps its duration, moved after the cursor
      {std::nullopt, std::nullopt, 0, "   ", 0, 1},
      {1000, 1001, 0, "a b c", 1000, 1003},     // at least a millisecond per word
      {2000, 1000, 0, "a", 2000, 2001},         // an end before the start
      {std::nullopt, 5000, 100, "a", 100, 5000},
  };
  for (const auto& c : cases) {
    oa::OpenAIRealtimeState t;
    if (c.cursor) {
      ASSERT_TRUE(t.timeout_triggered("warm", 0, c.cursor));
      ASSERT_EQ(ok(t.completed("warm", "w")).at(0).end_ms, c.cursor);
    }
    if (c.start) { ASSERT_TRUE(t.speech_started("x", *c.start)); }
    if (c.end) { ASSERT_TRUE(t.speech_stopped("x", *c.end)); }
    EXPECT_EQ(ok(t.completed("x", c.text)), (std::vector<oa::ReadyItem>{{c.text, c.want_start, c.want_end}}))
        << c.text << " cursor " << c.cursor;
  }
}

TEST(OpenAIRealtimeState, DeltasAccumulateWithInterimSpans) {
  oa::OpenAIRealtimeState s;
  ASSERT_TRUE(s.speech_started("i", 2000));
  auto first = s.delta("i", "Hel");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "Hel");
  EXPECT_EQ(first->start_ms, 2000u);
  EXPECT_EQ(first->end_ms, 2001u);
  auto second = s.delta("i", "lo world");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "Hello world");
  EXPECT_EQ(second->end_ms, 2002u);
  EXPECT_EQ(s.cursor_ms(), 0u);
  EXPECT_TRUE(s.delta("i", ""));
}

// Each bound at its exact edge: the last accepted value, then one more.
TEST(OpenAIRealtimeState, LimitsHoldAtTheirEdges) {
  {
    oa::OpenAIRealtimeState s;
    EXPECT_TRUE(s.register_item(std::string(1024, 'i')));
    EXPECT_EQ(s.register_item(std::string(1025, 'i')).error(), "item ID exceeded 1 KiB");
  }
  {
    oa::OpenAIRealtimeState s;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(s.register_item("id" + std::to_string(i)));
    EXPECT_TRUE(s.register_item("id0"));  // known ids never count again
    EXPECT_EQ(s.register_item("id64").error(), "more than 64 transcription items remained pending");
    EXPECT_EQ(s.pending_count(), 64u);
  }
  {
    oa::OpenAIRealtimeState s;
    ASSERT_TRUE(s.delta("i", std::string(65535, 'a')));
    ASSERT_TRUE(s.delta("i", "b"));
    EXPECT_EQ(s.delta("i", "c").error(), "one transcription item exceeded 64 KiB");
    EXPECT_EQ(s.retained_bytes(), 65536u);  // the refused delta is not appended
  }
  {
    oa::OpenAIRealtimeState s;
    ASSERT_TRUE(s.register_item("front"));
    EXPECT_TRUE(s.completed("i", std::string(65536, 'a')));
    EXPECT_EQ(s.completed("j", std::string(65537, 'a')).error(), "one completed transcription item exceeded 64 KiB");
  }
  {
    oa::OpenAIRealtimeState s;
    ASSERT_TRUE(s.register_item("front"));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(s.delta("d" + std::to_string(i), std::string(65536, 'a')));
    ASSERT_TRUE(s.delta("last", std::string(65535, 'a')));
    ASSERT_TRUE(s.delta("last", "a"));  // exactly 512 KiB
    EXPECT_EQ(s.delta("more", "a").error(), "retained transcription text exceeded 512 KiB");
    // A completed transcript replaces the item's own deltas in the count.
    EXPECT_TRUE(s.completed("last", std::string(65536, 'b')));
    EXPECT_EQ(s.completed("last", std::string(65536, 'b') + "").has_value(), true);
    EXPECT_EQ(s.retained_bytes(), 524288u);
  }
  {
    oa::OpenAIRealtimeState s;
    ASSERT_TRUE(s.delta("front", "unfinished front"));
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(s.completed("c" + std::to_string(i), "w" + std::to_string(i)));
    EXPECT_EQ(s.completed("c15", "w15").error(), "16 completed items were blocked behind an unfinished item");
    const auto flush = s.flush_for_limit("16 completed items were blocked behind an unfinished item");
    ASSERT_EQ(flush.items.size(), 17u);  // the front's partial text, then all 16 in queue order
    EXPECT_EQ(flush.items.front().text, "unfinished front");
    EXPECT_EQ(flush.items.back().text, "w15");
    for (std::size_t i = 1; i < flush.items.size(); ++i) {
      EXPECT_EQ(flush.items[i].start_ms, flush.items[i - 1].end_ms);
    }
  }
}

TEST(OpenAIRealtimeState, FlushKeepsTheCursorAndDropsBlankItems) {
  oa::OpenAIRealtimeState s;
  ASSERT_TRUE(s.timeout_triggered("a", 100, 900));
  ASSERT_TRUE(s.delta("a", "partial words"));
  ASSERT_TRUE(s.delta("b", "  \n"));
  ASSERT_TRUE(s.register_item("c"));
  const auto flush = s.flush_for_limit("why");
  EXPECT_EQ(flush.reason, "why");
  EXPECT_EQ(flush.items, (std::vector<oa::ReadyItem>{{"partial words", 100, 900}}));
  EXPECT_EQ(s.pending_count(), 0u);
  EXPECT_EQ(s.retained_bytes(), 0u);
  EXPECT_EQ(s.cursor_ms(), 900u);
  ASSERT_TRUE(s.speech_started("a", 0));  // an old id is a new item now
  EXPECT_EQ(ok(s.completed("a", "again")), (std::vector<oa::ReadyItem>{{"again", 900, 901}}));
}

// ---- outgoing side ----

TEST(OpenAILiveUrl, BuildsTheRealtimeUrl) {
  const auto p = params(std::nullopt);
  struct Case {
    std::string base, url;
  };
  const Case cases[] = {
      {"", "wss://api.openai.com/v1/realtime?intent=transcription"},
      {"https://api.openai.com/v1?intent=keep&x=1", "wss://api.openai.com/v1/realtime?intent=keep&x=1"},
      {"https://gateway.example.com:8443/some/path?a=b+c", "wss://gateway.example.com:8443/v1/realtime?a=b+c&intent=transcription"},
      {"http://127.0.0.1:8080?x=1", "ws://127.0.0.1:8080/listen?x=1"},
      {"http://127.0.0.1:8080/stt?provider=openai", "ws://127.0.0.1:8080/stt/listen?provider=openai"},
  };
  for (const auto& c : cases) {
    auto url = oa::openai_build_ws_url(c.base, p);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(url->buffer(), c.url) << c.base;
  }
  EXPECT_EQ(oa::openai_build_ws_url("not a url", p).error().code, "invalid_api_base");
  EXPECT_EQ(oa::openai_auth_header("k")->second, "Bearer k");
  EXPECT_FALSE(oa::openai_auth_header(std::nullopt));
}

TEST(OpenAILiveFrames, SessionUpdatePerModel) {
  const std::string format = R"("format":{"type":"audio/pcm","rate":24000})";
  const std::string vad =
      R"("turn_detection":{"type":"server_vad","threshold":0.4,"prefix_padding_ms":300,"silence_duration_ms":350})";
  auto session = [](std::string input, std::string tail = "") {
    return R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{)" + input + "}}" + tail +
           "}}";
  };
  struct Case {
    ti::ListenParams params;
    std::string frame;
  };
  const Case cases[] = {
      {params(std::nullopt), session(format + R"(,"transcription":{"model":"gpt-live-transcribe"})")},
      {params("auto", {"en"}, {"k"}),
       session(format + R"(,"transcription":{"model":"gpt-live-transcribe","languages":["en"],"keywords":["k"]})")},
      {params("cloud"), session(format + R"(,"transcription":{"model":"gpt-live-transcribe"})")},
      {params("gpt-transcribe", {"en-US", "de"}, {"Brevanto", "Tessarin"}),
       session(format + R"(,"transcription":{"model":"gpt-transcribe","languages":["en","de"],)"
                        R"("keywords":["Brevanto","Tessarin"]},)" +
               vad)},
      {params("whisper-1", {"en-US", "de"}, {"Brevanto"}),
       session(format + R"(,"transcription":{"model":"whisper-1","language":"en"},)" + vad,
               R"(,"include":["item.input_audio_transcription.logprobs"])")},
      {params("Auto"), session(format + R"(,"transcription":{"model":"Auto"},)" + vad,
                               R"(,"include":["item.input_audio_transcription.logprobs"])")},
  };
  for (const auto& c : cases) {
    oa::OpenAILiveAdapter adapter;
    auto frame = oa::openai_initial_message(adapter, c.params);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, c.frame);
  }
  EXPECT_EQ(oa::openai_finalize_message().payload, R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(oa::openai_finalize_message().payload.size(), 36u);
  EXPECT_EQ(tc::finalize_message(tc::AdapterKind::openai)->payload, oa::openai_finalize_message().payload);
  EXPECT_FALSE(tc::keep_alive_message(tc::AdapterKind::openai));
}

std::string pcm(std::vector<std::int16_t> samples) {
  std::string out;
  for (auto s : samples) {
    out += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
    out += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
  }
  return out;
}

TEST(OpenAILiveFrames, ResamplesTo24kHz) {
  EXPECT_EQ(oa::openai_resample_pcm16(pcm({0, 300}), 16000, 24000), pcm({0, 200, 300}));
  EXPECT_EQ(oa::openai_resample_pcm16(std::string(640, '\1'), 16000, 24000).size(), 960u);
  EXPECT_EQ(oa::openai_resample_pcm16(pcm({10, -20, 30}), 48000, 24000), pcm({10, 30}));
  EXPECT_EQ(oa::openai_resample_pcm16(pcm({-32768, 32767}), 16000, 24000), pcm({-32768, 10922, 32767}));
  EXPECT_EQ(oa::openai_resample_pcm16("abc", 24000, 24000), "abc");
  EXPECT_EQ(oa::openai_resample_pcm16("abc", 0, 24000), "abc");
  EXPECT_EQ(oa::openai_resample_pcm16("a", 16000, 24000), "");

  oa::OpenAILiveAdapter adapter;
  EXPECT_EQ(oa::openai_audio_message(adapter, "abc").payload, R"({"type":"input_audio_buffer.append","audio":"YWJj"})");
  (void)oa::openai_initial_message(adapter, params(std::nullopt));
  EXPECT_EQ(oa::openai_audio_message(adapter, pcm({0, 300})).payload,
            R"({"type":"input_audio_buffer.append","audio":"AADIACwB"})");
  EXPECT_EQ(adapter.copy().shared_state()->state.input_rate, 16000u);
  EXPECT_NE(adapter.copy().shared_state(), adapter.shared_state());
}

// ---- incoming side ----

class OpenAILiveLog : public tessarin_client::testing::LogCaptureTest {
 protected:
  bool logged(std::string_view name) const { return capture_->contains(name); }
};

const ti::TranscriptResponse& result(const ti::StreamResponse& r) { return std::get<ti::TranscriptResponse>(r); }

std::string ev(std::string type, std::string rest) {
  return R"({"type":")" + type + R"(","event_id":"e")" + (rest.empty() ? "" : "," + rest) + "}";
}

TEST_F(OpenAILiveLog, OpenAIEventsBecomeOrderedTimedResults) {
  oa::OpenAILiveAdapter adapter;
  auto parse = [&](std::string frame) { return oa::openai_parse_response(adapter, frame); };
  EXPECT_TRUE(parse(ev("session.created", R"("session":{"id":"s","model":"m"})")).empty());
  EXPECT_TRUE(parse(ev("input_audio_buffer.speech_started", R"("item_id":"a","audio_start_ms":2000)")).empty());
  auto d1 = parse(ev("conversation.item.input_audio_transcription.delta", R"("item_id":"a","delta":"Hel")"));
  ASSERT_EQ(d1.size(), 1u);
  EXPECT_FALSE(result(d1[0]).is_final);
  EXPECT_EQ(result(d1[0]).start, 2.0);
  EXPECT_EQ(result(d1[0]).duration, 0.001);
  auto d2 = parse(ev("conversation.item.input_audio_transcription.delta", R"("item_id":"a","delta":"lo world")"));
  ASSERT_EQ(d2.size(), 1u);
  EXPECT_EQ(result(d2[0]).channel.alternatives.at(0).transcript, "Hello world");
  EXPECT_EQ(result(d2[0]).duration, 0.002);
  EXPECT_EQ(result(d2[0]).channel.alternatives.at(0).words.at(1).start, 2.001);

  // b is mentioned after a, completes first, waits.
  EXPECT_TRUE(parse(ev("input_audio_buffer.committed", R"("item_id":"b")")).empty());
  EXPECT_TRUE(parse(ev("conversation.item.input_audio_transcription.completed",
                       R"("item_id":"b","content_index":0,"transcript":"later")"))
                  .empty());
  EXPECT_TRUE(parse(ev("input_audio_buffer.speech_stopped", R"("item_id":"a","audio_end_ms":3000)")).empty());
  auto done = parse(ev("conversation.item.input_audio_transcription.completed",
                       R"("item_id":"a","content_index":0,"transcript":" Hello world","usage":{"type":"duration","seconds":1})"));
  ASSERT_EQ(done.size(), 2u);
  const auto& first = result(done[0]);
  EXPECT_TRUE(first.is_final && first.speech_final && !first.from_finalize);
  EXPECT_EQ(first.channel.alternatives.at(0).transcript, " Hello world");
  EXPECT_EQ(first.start, 2.0);
  EXPECT_EQ(first.duration, 1.0);
  ASSERT_EQ(first.channel.alternatives.at(0).words.size(), 2u);
  EXPECT_EQ(first.channel.alternatives.at(0).words[0].end, 2.5);
  EXPECT_EQ(first.channel.alternatives.at(0).words[1].punctuated_word, "world");
  EXPECT_EQ(first.channel_index, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(result(done[1]).start, 3.0);
  EXPECT_EQ(result(done[1]).channel.alternatives.at(0).transcript, "later");

  EXPECT_TRUE(parse(ev("conversation.item.input_audio_transcription.segment",
                       R"("item_id":"c","content_index":0,"id":"s","text":"t","start":0,"end":1)"))
                  .empty());
  EXPECT_TRUE(parse(ev("conversation.item.input_audio_transcription.failed",
                       R"("item_id":"c","content_index":0,"error":{"message":"m"})"))
                  .empty());
  EXPECT_TRUE(logged("provider_request_failed"));
  EXPECT_TRUE(logged("openai_transcription_completed"));

  EXPECT_TRUE(parse(R"({"type":"something.new","anything":[1]})").empty());
  EXPECT_TRUE(logged("openai_unknown_event"));
  for (std::string bad : {"{}", R"({"type":"session.created","session":{"id":"s"}})", "not json"}) {
    const auto before = capture_->events().size();
    EXPECT_TRUE(parse(bad).empty()) << bad;
    EXPECT_EQ(one_event_since(before), "openai_json_parse_failed") << bad;
  }
}

TEST(OpenAILiveResults, WordsAreSpreadByIntegerMilliseconds) {
  auto words = oa::openai_timed_words("a b c", 0, 1000);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].end, 0.333);
  EXPECT_EQ(words[1].end, 0.666);
  EXPECT_EQ(words[2].end, 1.0);
  EXPECT_EQ(words[2].confidence, 1.0);
  EXPECT_TRUE(oa::openai_transcript_response(" \t", true, true, 0, 10).empty());
  // Unicode white space splits words too.
  EXPECT_EQ(oa::openai_timed_words("one\u3000two", 0, 2).size(), 2u);
}

TEST_F(OpenAILiveLog, OpenAIErrorEvents) {
  struct Case {
    std::string error;
    std::optional<std::int32_t> code;
    std::string message;
  };
  const Case cases[] = {
      {R"({"code":"invalid_api_key","type":"invalid_request_error","message":"m"})", 401, "invalid_request_error: m"},
      {R"({"message":"m"})", std::nullopt, "unknown_error: m"},
      {R"({"code":"odd","type":"server_error"})", 500, "server_error: unknown error"},
      {R"({})", std::nullopt, "unknown_error: unknown error"},
      {R"({"code":"rate_limit_exceeded","type":"x"})", 429, "x: unknown error"},
  };
  for (const auto& c : cases) {
    oa::OpenAILiveAdapter adapter;
    auto out = oa::openai_parse_response(adapter, ev("error", R"("error":)" + c.error));
    ASSERT_EQ(out.size(), 1u) << c.error;
    EXPECT_EQ(std::get<ti::ErrorResponse>(out[0]), (ti::ErrorResponse{c.code, c.message, "openai"})) << c.error;
  }
}

TEST_F(OpenAILiveLog, OpenAIStateLimitFlushesThenAsksToReconnect) {
  oa::OpenAILiveAdapter adapter;
  auto parse = [&](std::string frame) { return oa::openai_parse_response(adapter, frame); };
  for (int i = 0; i < 64; ++i) {
    const auto id = "i" + std::to_string(i);
    ASSERT_TRUE(parse(ev("conversation.item.input_audio_transcription.delta",
                         R"("item_id":")" + id + R"(","delta":"w)" + std::to_string(i) + "\""))
                    .size() == 1);
  }
  auto out = parse(ev("input_audio_buffer.committed", R"("item_id":"overflow")"));
  ASSERT_EQ(out.size(), 65u);
  EXPECT_TRUE(result(out[0]).is_final);
  EXPECT_EQ(result(out[63]).channel.alternatives.at(0).transcript, "w63");
  EXPECT_EQ(std::get<ti::ErrorResponse>(out[64]).error_message,
            "OpenAI realtime state limit exceeded: more than 64 transcription items remained pending; "
            "reconnecting to preserve transcript order");
  EXPECT_FALSE(std::get<ti::ErrorResponse>(out[64]).error_code);
  EXPECT_TRUE(logged("openai_live_state_limit_exceeded"));
  EXPECT_EQ(adapter.shared_state()->state.pending_count(), 0u);
}

// ---- over a socket ----

class OpenAILiveSession : public ::testing::Test {
 protected:
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
};

TEST_F(OpenAILiveSession, SessionUpdateFirstThenAudioResultsAndCommit) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  tc::LiveSessionOptions options;
  options.builder.api_base = server.url("/");
  options.builder.api_key = "sk-test";
  options.builder.params = params("gpt-transcribe");
  options.retry = tc::kListenerRetryPolicy;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto factory = [](const ti::ListenParams& p, std::uint8_t) { return oa::openai_connection_parts(p); };
  auto session = runtime_.block_on(tc::open_single_channel(options, factory, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(std::make_shared<const std::string>(pcm({0, 300})));
  ASSERT_TRUE(server.wait_for_received(2));
  server.send({FakeFrame::text(ev("conversation.item.input_audio_transcription.completed",
                                  R"("item_id":"a","content_index":0,"transcript":"hello there")"))});
  auto item = runtime_.block_on(session->next());
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(result(**item).channel.alternatives.at(0).transcript, "hello there");
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(3));
  const auto frames = server.received();
  ASSERT_EQ(frames.size(), 3u);  // no keep-alive
  EXPECT_EQ(frames[0].kind, "text");
  EXPECT_EQ(nlohmann::json::parse(frames[0].payload)["session"]["audio"]["input"]["transcription"]["model"],
            "gpt-transcribe");
  EXPECT_EQ(frames[1].payload, R"({"type":"input_audio_buffer.append","audio":"AADIACwB"})");
  EXPECT_EQ(frames[2].payload, R"({"type":"input_audio_buffer.commit"})");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/listen?provider=openai");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
}

}  // namespace
