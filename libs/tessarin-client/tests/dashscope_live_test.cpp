#include <gtest/gtest.h>

#include <set>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "tessarin-client/adapter/dashscope/live.hpp"
#include "tessarin-client/adapter/dashscope/task_events.hpp"
#include "tessarin-client/live_frames.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

namespace tc = tessarin_client;
namespace ds = tessarin_client::dashscope;
namespace ti = tessarin_interface;
using tc::testing::listen_params;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

const ti::TranscriptResponse& result(const ti::StreamResponse& r) { return std::get<ti::TranscriptResponse>(r); }

TEST(DashScopeLiveUrl, BothProtocols) {
  struct Case {
    std::string base;
    std::optional<std::string> model;
    std::string realtime, task;
  };
  const Case cases[] = {
      {"", std::nullopt, "wss://dashscope-intl.aliyuncs.com/api-ws/v1/realtime?model=qwen3-asr-flash-realtime",
       "wss://dashscope-intl.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming"},
      {"https://dashscope.aliyuncs.com:8443/compatible?x=1&y=2", "auto",
       "wss://dashscope.aliyuncs.com/api-ws/v1/realtime?model=qwen3-asr-flash-realtime&x=1&y=2",
       "wss://dashscope.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming&x=1&y=2"},
      {"https://dashscope.aliyuncs.com", "Cloud", "wss://dashscope.aliyuncs.com/api-ws/v1/realtime?model=Cloud",
       "wss://dashscope.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming"},
      {"https://dashscope.aliyuncs.com", "qwen-audio-3.1-asr-flash-streaming",
       "wss://dashscope.aliyuncs.com/api-ws/v1/realtime?model=qwen-audio-3.1-asr-flash-streaming",
       "wss://dashscope.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming"},
      {"", "qwen-audio-2-asr-x", "wss://dashscope-intl.aliyuncs.com/api-ws/v1/realtime?model=qwen-audio-2-asr-x",
       "wss://dashscope-intl.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming"},
      {"http://127.0.0.1:9000/stt?provider=dashscope", std::nullopt,
       "ws://127.0.0.1:9000/stt/listen?model=qwen3-asr-flash-realtime&provider=dashscope",
       "ws://127.0.0.1:9000/stt/listen?model=qwen-audio-3.1-asr-flash-streaming&provider=dashscope"},
      {"not a url", std::nullopt, "wss://dashscope-intl.aliyuncs.com/api-ws/v1/realtime?model=qwen3-asr-flash-realtime",
       "wss://dashscope-intl.aliyuncs.com/api-ws/v1/inference?model=qwen-audio-3.1-asr-flash-streaming"},
  };
  for (const auto& c : cases) {
    const auto p = listen_params(c.model);
    EXPECT_EQ(ds::dashscope_build_ws_url(c.base, p).buffer(), c.realtime) << c.base;
    EXPECT_EQ(ds::dashscope_task_build_ws_url(c.base, p).buffer(), c.task) << c.base;
  }
  EXPECT_EQ(ds::dashscope_auth_header("k")->second, "Bearer k");
  EXPECT_FALSE(ds::dashscope_auth_header(std::nullopt));
}

TEST(DashScopeLiveFrames, RealtimeSessionAudioAndFinish) {
  auto german = listen_params(std::nullopt, {"de", "en"});
  german.sample_rate = 0;
  EXPECT_EQ(ds::dashscope_initial_message(german)->payload,
            R"({"type":"session.update","session":{"modalities":["text"],"transcription":{"language":"de",)"
            R"("input_audio_format":"pcm","input_sample_rate":16000},"turn_detection":{"type":"server_vad",)"
            R"("threshold":0.5,"prefix_padding_ms":300,"silence_duration_ms":500}}})");
  auto plain = listen_params(std::nullopt);
  plain.sample_rate = 24000;
  EXPECT_NE(ds::dashscope_initial_message(plain)->payload.find(
                R"("transcription":{"input_audio_format":"pcm","input_sample_rate":24000})"),
            std::string::npos);
  EXPECT_EQ(ds::dashscope_audio_message("abc").payload, R"({"type":"input_audio_buffer.append","audio":"YWJj"})");
  EXPECT_EQ(ds::dashscope_finalize_message().payload, R"({"type":"session.finish"})");
  EXPECT_FALSE(tc::keep_alive_message(tc::AdapterKind::dashscope));
}

TEST(DashScopeLiveFrames, TaskIdsAndFrames) {
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    const auto id = ds::dashscope_task_new_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u);
  auto p = listen_params("qwen-audio-3.1-asr-flash-streaming");
  p.sample_rate = 48000;
  auto parts = ds::dashscope_task_connection_parts(p);
  const auto& id = std::static_pointer_cast<const ds::DashScopeTaskLiveAdapter>(parts.adapter)->task_id();
  EXPECT_EQ(parts.initial_message->payload,
            R"({"header":{"action":"run-task","task_id":")" + id +
                R"(","streaming":"duplex"},"payload":{"task_group":"audio","task":"asr","function":"recognition",)"
                R"("model":"qwen-audio-3.1-asr-flash-streaming","parameters":{"format":"pcm","sample_rate":48000},)"
                R"("input":{}}})");
  EXPECT_EQ((*parts.finalize)().at(0).payload,
            R"({"header":{"action":"finish-task","task_id":")" + id +
                R"(","streaming":"duplex"},"payload":{"input":{}}})");
  EXPECT_TRUE(parts.dashscope_task_protocol);
  EXPECT_NE(ds::dashscope_task_connection_parts(p).initial_message->payload, parts.initial_message->payload);
}

class DashScopeLiveLog : public tc::testing::LogCaptureTest {};

TEST_F(DashScopeLiveLog, RealtimeEvents) {
  auto completed = ds::dashscope_parse_response(
      R"({"item_id":"i","transcript":"two  words","type":"conversation.item.input_audio_transcription.completed"})");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(result(completed[0]).is_final && result(completed[0]).speech_final);
  EXPECT_EQ(result(completed[0]).channel.alternatives.at(0).transcript, "two  words");
  EXPECT_EQ(result(completed[0]).channel.alternatives.at(0).words.size(), 2u);
  EXPECT_EQ(result(completed[0]).duration, 0.0);
  auto interim = ds::dashscope_parse_response(
      R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i","text":" \t"})");
  ASSERT_EQ(interim.size(), 1u);
  EXPECT_FALSE(result(interim[0]).is_final);
  EXPECT_TRUE(result(interim[0]).channel.alternatives.at(0).words.empty());
  EXPECT_TRUE(ds::dashscope_parse_response(
                  R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i","text":""})")
                  .empty());

  struct ErrorCase {
    std::string frame, message;
  };
  const ErrorCase errors[] = {
      {R"({"type":"error","error":{}})", ": "},
      {R"({"type":"error","error":{"type":"invalid_request","message":"bad"}})", "invalid_request: bad"},
      {R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"i","error":{"message":"m"}})", ": m"},
  };
  for (const auto& c : errors) {
    auto out = ds::dashscope_parse_response(c.frame);
    ASSERT_EQ(out.size(), 1u) << c.frame;
    EXPECT_EQ(std::get<ti::ErrorResponse>(out[0]), (ti::ErrorResponse{std::nullopt, c.message, "dashscope"}));
  }
  const std::pair<std::string, std::string> quiet[] = {
      {R"({"type":"session.created","session":{"id":"s"}})", "dashscope_session_created"},
      {R"({"type":"input_audio_buffer.speech_started","item_id":"i"})", "dashscope_speech_started"},
      {R"({"type":"rate_limits.updated","limits":[]})", "dashscope_unknown_event"},
      {R"({"type":"session.created"})", "dashscope_json_parse_failed"},
      {R"({"type":"error","error":{}} {})", "dashscope_json_parse_failed"},
  };
  for (const auto& [frame, event] : quiet) {
    const auto before = capture_->events().size();
    EXPECT_TRUE(ds::dashscope_parse_response(frame).empty()) << frame;
    EXPECT_EQ(one_event_since(before), event) << frame;
  }
}

TEST(DashScopeTaskEvents, Records) {
  auto started = ds::decode_task_event(
      R"({"header":{"event":"task-started","task_id":"x","attributes":{}},"payload":{}} )");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->header.event, "task-started");
  EXPECT_FALSE(started->header.error_code);
  ASSERT_TRUE(started->payload);
  EXPECT_FALSE(started->payload->output);
  EXPECT_EQ(ds::decode_task_event(R"({"header":{}})")->header.event, "");
  auto sentence = ds::decode_task_event(
      R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{"text":"t","begin_time":null,"end_time":900,"words":[{"text":"w"}]}}}})");
  ASSERT_TRUE(sentence);
  const auto& s = *sentence->payload->output->sentence;
  EXPECT_FALSE(s.begin_time);
  EXPECT_EQ(s.end_time, 900u);
  EXPECT_FALSE(s.sentence_end);
  EXPECT_EQ(s.words.at(0).punctuation, "");
  for (std::string bad : {R"({"payload":{}})", R"({"header":null})", R"({"header":{"event":null}})",
                          R"({"header":{},"payload":{"output":{"sentence":{"words":[{"begin_time":-5}]}}}})",
                          R"({"header":{},"payload":{"output":{"sentence":{"words":null}}}})",
                          R"({"header":{},"header":{}})", R"({"header":{}} {})", R"({"header":{"event":"x","event":"y"}})"}) {
    EXPECT_FALSE(ds::decode_task_event(bad)) << bad;
  }
}

std::string sentence(std::string members) {
  return R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{)" + members + "}}}}";
}

TEST_F(DashScopeLiveLog, TaskEvents) {
  struct Case {
    std::string frame;
    double start, duration;
    bool final;
  };
  const Case cases[] = {
      {sentence(R"("text":"a b","begin_time":1200,"end_time":3450)"), 1.2, 2.25, false},
      {sentence(R"("text":"a b","begin_time":1200,"end_time":3450,"sentence_end":true)"), 1.2, 2.25, true},
      {sentence(R"("text":"a","begin_time":1200)"), 1.2, 0, false},
      {sentence(R"("text":"a","end_time":500)"), 0, 0.5, false},
      {sentence(R"("text":"a","begin_time":900,"end_time":500)"), 0.9, 0, false},
  };
  for (const auto& c : cases) {
    auto out = ds::dashscope_task_parse_response(c.frame);
    ASSERT_EQ(out.size(), 1u) << c.frame;
    EXPECT_EQ(result(out[0]).start, c.start) << c.frame;
    EXPECT_DOUBLE_EQ(result(out[0]).duration, c.duration) << c.frame;
    EXPECT_EQ(result(out[0]).is_final, c.final);
    EXPECT_EQ(result(out[0]).speech_final, c.final);
    EXPECT_FALSE(result(out[0]).from_finalize);
  }
  auto words = ds::dashscope_task_parse_response(sentence(
      R"("text":"Hi there.","words":[{"text":"Hi","begin_time":0,"end_time":300,"punctuation":""},)"
      R"({"text":"","punctuation":","},{"text":"there","begin_time":300,"end_time":800,"punctuation":"."}])"));
  const auto& w = result(words.at(0)).channel.alternatives.at(0).words;
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].punctuated_word, "Hi");
  EXPECT_EQ(w[1].punctuated_word, "there.");
  EXPECT_EQ(w[1].end, 0.8);
  for (std::string none : {sentence(R"("text":"","words":[{"text":"w"}])"),
                           std::string(R"({"header":{"event":"result-generated"},"payload":{"output":{}}})"),
                           std::string(R"({"header":{"event":"result-generated"},"payload":{}})"),
                           std::string(R"({"header":{"event":"result-generated"}})")}) {
    EXPECT_TRUE(ds::dashscope_task_parse_response(none).empty()) << none;
  }
  auto finished = ds::dashscope_task_parse_response(R"({"header":{"event":"task-finished"}})");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(result(finished[0]).from_finalize && result(finished[0]).is_final);
  EXPECT_EQ(result(finished[0]).channel.alternatives.at(0).confidence, 1.0);
  auto failed = ds::dashscope_task_parse_response(
      R"({"header":{"event":"task-failed","error_code":"InvalidParameter","error_message":"bad"}})");
  EXPECT_EQ(std::get<ti::ErrorResponse>(failed.at(0)).error_message, "InvalidParameter: bad");
  EXPECT_EQ(std::get<ti::ErrorResponse>(ds::dashscope_task_parse_response(R"({"header":{"event":"task-failed"}})").at(0))
                .error_message,
            ": ");
  for (auto [frame, event] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"header":{}})", "dashscope_streaming_unknown_event"},
           {R"({"header":{"event":"task-started"}})", "dashscope_task_started"},
           {"nope", "dashscope_streaming_json_parse_failed"}}) {
    const auto before = capture_->events().size();
    EXPECT_TRUE(ds::dashscope_task_parse_response(frame).empty()) << frame;
    EXPECT_EQ(one_event_since(before), event) << frame;
  }
}

class DashScopeLiveSession : public ::testing::Test {
 protected:
  std::expected<tc::LiveSession, tc::LiveOpenError> open(const LoopbackWsServer& server, tc::LiveConnectionFactory f,
                                                         async::MpscReceiver<tc::SingleItem> rx) {
    tc::LiveSessionOptions options;
    options.builder.api_base = server.url("/");
    options.builder.api_key = "ds-key";
    options.builder.params = listen_params("qwen-audio-3.1-asr-flash-streaming");
    options.retry = tc::kListenerRetryPolicy;
    return runtime_.block_on(tc::open_single_channel(options, std::move(f), std::move(rx)));
  }
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
};

TEST_F(DashScopeLiveSession, TaskProtocolWaitsForTaskStarted) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text(R"({"header":{"event":"task-started"},"payload":{}})")};
    return answer;
  });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = open(server, [](const ti::ListenParams& p, std::uint8_t) { return ds::dashscope_task_connection_parts(p); },
                      std::move(rx));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(std::make_shared<const std::string>("pcm"));
  ASSERT_TRUE(server.wait_for_received(2));
  server.send({FakeFrame::text(sentence(R"("text":"hello","sentence_end":true)"))});
  auto item = runtime_.block_on(session->next());
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(result(**item).channel.alternatives.at(0).transcript, "hello");
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(3));
  const auto frames = server.received();
  EXPECT_NE(frames[0].payload.find(R"("action":"run-task")"), std::string::npos);
  EXPECT_EQ(frames[1].kind + ":" + frames[1].payload, "binary:pcm");
  EXPECT_NE(frames[2].payload.find(R"("action":"finish-task")"), std::string::npos);
  EXPECT_EQ(frames[0].payload.substr(frames[0].payload.find("task_id"), 44),
            frames[2].payload.substr(frames[2].payload.find("task_id"), 44));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/listen?model=qwen-audio-3.1-asr-flash-streaming&provider=dashscope");
  EXPECT_EQ(request.header("authorization"), "Bearer ds-key");
}

TEST_F(DashScopeLiveSession, ATaskFailedBeforeTheAcknowledgementRejectsTheSession) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text(R"({"header":{"event":"task-failed","error_code":"x","error_message":"y"}})")};
    return answer;
  });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = open(server, [](const ti::ListenParams& p, std::uint8_t) { return ds::dashscope_task_connection_parts(p); },
                      std::move(rx));
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().to_string().find("session configuration rejected: unexpected acknowledgement"),
            std::string::npos)
      << session.error().to_string();
}

TEST_F(DashScopeLiveSession, RealtimeProtocolSendsBase64Audio) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = open(server, [](const ti::ListenParams& p, std::uint8_t) { return ds::dashscope_realtime_connection_parts(p); },
                      std::move(rx));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(std::make_shared<const std::string>("abc"));
  ASSERT_TRUE(server.wait_for_received(2));  // finalize does not queue behind audio
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(3));
  const auto frames = server.received();
  EXPECT_NE(frames[0].payload.find(R"("type":"session.update")"), std::string::npos);
  EXPECT_EQ(frames[1].payload, R"({"type":"input_audio_buffer.append","audio":"YWJj"})");
  EXPECT_EQ(frames[2].payload, R"({"type":"session.finish"})");
}

}  // namespace
