#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "adapter_fixture.hpp"
#include "tessarin-client/adapter/assemblyai/live.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_frames.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

namespace tc = tessarin_client;
namespace aai = tessarin_client::assemblyai;
namespace ti = tessarin_interface;
using tc::testing::listen_params;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

constexpr std::string_view kQuery = "sample_rate=16000&encoding=pcm_s16le&speech_model=universal-3-5-pro";

TEST(AssemblyAILiveUrl, ChoosesTheSocketAndWritesTheQueryInOrder) {
  struct Case {
    std::string base;
    ti::ListenParams params;
    std::string url;
  };
  const std::string q(kQuery);
  auto with = [](ti::ListenParams p, auto change) {
    change(p);
    return p;
  };
  const auto plain = listen_params(std::nullopt, {"en"});
  const Case cases[] = {
      {"", plain, "wss://streaming.assemblyai.com/v3/ws?" + q + "&speaker_labels=true"},
      {"https://api.assemblyai.com/v2?provider=assemblyai", plain,
       "wss://streaming.assemblyai.com/v3/ws?provider=assemblyai&" + q + "&speaker_labels=true"},
      {"https://proxy.example.com/proxy?x=1&provider=assemblyai", plain,
       "wss://proxy.example.com/proxy/v3/ws?x=1&provider=assemblyai&" + q + "&speaker_labels=true"},
      {"https://proxy.example.com:8443/v3/ws/", plain,
       "wss://proxy.example.com:8443/v3/ws/?" + q + "&speaker_labels=true"},
      {"http://127.0.0.1:9000/v1?a=b", plain, "ws://127.0.0.1:9000/v1/listen?a=b&" + q + "&speaker_labels=true"},
      {"https://api.eu.assemblyai.com?provider=assemblyai", plain,
       "wss://streaming.eu.assemblyai.com/v3/ws?" + q + "&speaker_labels=true"},
      // A gateway whose name holds ".eu." is still the gateway.
      {"https://stt.eu.example.com/aai", plain, "wss://stt.eu.example.com/aai/v3/ws?" + q + "&speaker_labels=true"},
      {"", listen_params("any-model", {"en", "de"}),
       "wss://streaming.assemblyai.com/v3/ws?" + q + "&language_detection=true&speaker_labels=true"},
      {"", with(plain, [](auto& p) {
         p.custom_query = std::map<std::string, std::string>{{"max_turn_silence", "700"}, {"other", "x"}};
         p.max_speakers = 4;
         p.num_speakers = 2;
       }),
       "wss://streaming.assemblyai.com/v3/ws?" + q + "&max_turn_silence=700&speaker_labels=true&max_speakers=4"},
      {"", with(plain, [](auto& p) { p.num_speakers = 2; }),
       "wss://streaming.assemblyai.com/v3/ws?" + q + "&speaker_labels=true&max_speakers=2"},
      {"", listen_params(std::nullopt, {}, {"Brevanto AI", "say \"hi\""}),
       "wss://streaming.assemblyai.com/v3/ws?" + q +
           "&speaker_labels=true&keyterms_prompt=%5B%22Brevanto+AI%22%2C%22say+%5C%22hi%5C%22%22%5D"},
  };
  for (const auto& c : cases) {
    auto url = aai::assemblyai_build_ws_url(c.base, c.params);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(url->buffer(), c.url) << c.base;
  }
  EXPECT_EQ(aai::assemblyai_build_ws_url("not a url", plain).error().code, "invalid_api_base");
}

TEST(AssemblyAILiveUrl, ASpeakerCountFromTheCustomQuery) {
  struct Case {
    std::string value;
    std::optional<std::string> pair;
  };
  const Case cases[] = {{"+3", "max_speakers=3"}, {"007", "max_speakers=7"}, {"4294967295", "max_speakers=4294967295"},
                        {"4294967296", std::nullopt}, {"-3", std::nullopt}, {"+", std::nullopt},
                        {"", std::nullopt}, {"three", std::nullopt}, {"3 ", std::nullopt}};
  for (const auto& c : cases) {
    auto p = listen_params(std::nullopt);
    p.custom_query = std::map<std::string, std::string>{{"max_speakers", c.value}};
    const std::string url(aai::assemblyai_build_ws_url("", p)->buffer());
    if (c.pair) {
      EXPECT_TRUE(url.ends_with("&speaker_labels=true&" + *c.pair)) << c.value << " " << url;
    } else {
      EXPECT_TRUE(url.ends_with("&speaker_labels=true")) << c.value << " " << url;
    }
  }
}

TEST(AssemblyAILiveFrames, HeaderAndTerminate) {
  EXPECT_EQ(aai::assemblyai_auth_header("k")->first, "Authorization");
  EXPECT_EQ(aai::assemblyai_auth_header("k")->second, "k");
  EXPECT_FALSE(aai::assemblyai_auth_header(std::nullopt));
  EXPECT_EQ(aai::assemblyai_finalize_message().payload, R"({"type":"Terminate"})");
  EXPECT_EQ(tc::finalize_message(tc::AdapterKind::assemblyai)->payload, aai::assemblyai_finalize_message().payload);
  EXPECT_FALSE(tc::keep_alive_message(tc::AdapterKind::assemblyai));
}

class AssemblyAILiveLog : public tessarin_client::testing::LogCaptureTest {
 protected:
  bool logged(std::string_view name) const { return capture_->contains(name); }
};

std::string turn(std::string members) { return R"({"type":"Turn",)" + members + "}"; }
constexpr std::string_view kWords =
    R"("words":[{"text":"Hello","start":1500,"end":1900,"confidence":0.9,"word_is_final":true},)"
    R"({"text":"world.","start":2000,"end":2250,"confidence":0.8,"word_is_final":true},)"
    R"({"text":"wor","start":2300,"end":2400,"word_is_final":false}])";

TEST_F(AssemblyAILiveLog, TurnsBecomeResults) {
  struct Case {
    std::string frame;
    bool is_final, speech_final;
    std::string text;
    std::size_t words;
    std::optional<std::int32_t> speaker;
  };
  const std::string w(kWords);
  const Case cases[] = {
      {turn(R"("transcript":"hello world wor",)" + w), false, false, "hello world wor", 2, std::nullopt},
      {turn(R"("end_of_turn":true,"transcript":"t","speaker_label":" b ",)" + w), true, true, "t", 2, 1},
      {turn(R"("turn_is_formatted":true,"transcript":"Formatted.","utterance":"u","speaker_label":"UnKnown",)" + w),
       true, false, "Formatted.", 2, std::nullopt},
      {turn(R"("utterance":"","transcript":"","speaker_label":"7",)" + w), false, false, "Hello world.", 2,
       std::nullopt},
      {turn(R"("utterance":"the utterance","transcript":"x","speaker_label":"AB",)" + w), false, false,
       "the utterance", 2, 0},
      {turn(R"("words":[{"text":"wor","word_is_final":false}])"), false, false, "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = aai::assemblyai_parse_response(c.frame);
    ASSERT_EQ(out.size(), 1u) << c.frame;
    const auto& r = std::get<ti::TranscriptResponse>(out[0]);
    EXPECT_EQ(r.is_final, c.is_final) << c.frame;
    EXPECT_EQ(r.speech_final, c.speech_final) << c.frame;
    EXPECT_FALSE(r.from_finalize);
    EXPECT_EQ(r.channel_index, (std::vector<std::int32_t>{0, 1}));
    const auto& alt = r.channel.alternatives.at(0);
    EXPECT_EQ(alt.transcript, c.text) << c.frame;
    ASSERT_EQ(alt.words.size(), c.words) << c.frame;
    if (c.words) {
      EXPECT_EQ(r.start, 1.5);
      EXPECT_EQ(r.duration, 0.75);
      EXPECT_EQ(alt.words[1].word, "world.");
      EXPECT_EQ(alt.words[1].end, 2.25);
      EXPECT_EQ(alt.words[0].confidence, 0.9);
      EXPECT_EQ(alt.words[0].speaker, c.speaker) << c.frame;
    } else {
      EXPECT_EQ(r.start, 0.0);
      EXPECT_EQ(r.duration, 0.0);
    }
  }
  auto languages = aai::assemblyai_parse_response(
      turn(R"("transcript":"hola","language_code":"es","end_of_turn_confidence":0.7,)" + w));
  const auto& alt = std::get<ti::TranscriptResponse>(languages.at(0)).channel.alternatives.at(0);
  EXPECT_EQ(alt.languages, std::vector<std::string>{"es"});
  EXPECT_EQ(alt.words.at(0).language, "es");
  EXPECT_EQ(alt.confidence, 0.7);
}

TEST_F(AssemblyAILiveLog, OtherMessages) {
  EXPECT_TRUE(aai::assemblyai_parse_response(turn(R"("transcript":"")")).empty());
  EXPECT_TRUE(capture_->contains("assemblyai_turn_received"));
  EXPECT_TRUE(aai::assemblyai_parse_response(R"({"type":"Begin","id":"s","expires_at":1700000000})").empty());
  EXPECT_TRUE(capture_->contains("assemblyai_session_began"));
  EXPECT_TRUE(aai::assemblyai_parse_response(R"({"type":"SpeechStarted","x":1})").empty());
  EXPECT_TRUE(capture_->contains("assemblyai_unknown_message"));

  auto end = aai::assemblyai_parse_response(
      R"({"type":"Termination","audio_duration_seconds":12,"session_duration_seconds":13})");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(std::get<ti::TerminalResponse>(end[0]), (ti::TerminalResponse{"", "", 12.0, 1}));

  auto error = aai::assemblyai_parse_response(R"({"type":"Error","error":"Invalid API key"})");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(error[0]), (ti::ErrorResponse{std::nullopt, "Invalid API key", "assemblyai"}));

  for (std::string bad : {R"({"type":"Turn"} x)", "not json", R"({"transcript":"t"})",
                          R"({"type":"Termination","audio_duration_seconds":1.5,"session_duration_seconds":2})"}) {
    const auto before = capture_->events().size();
    EXPECT_TRUE(aai::assemblyai_parse_response(bad).empty()) << bad;
    EXPECT_EQ(one_event_since(before), "assemblyai_json_parse_failed") << bad;
  }
}

class AssemblyAILiveSession : public ::testing::Test {
 protected:
  std::expected<tc::LiveSession, tc::LiveOpenError> open(const std::string& base,
                                                         async::MpscReceiver<tc::SingleItem> rx) {
    tc::LiveSessionOptions options;
    options.builder.api_base = base;
    options.builder.api_key = "aai-key";
    options.builder.params = listen_params(std::nullopt);
    options.retry = tc::kListenerRetryPolicy;
    auto factory = [](const ti::ListenParams&, std::uint8_t) { return aai::assemblyai_connection_parts(); };
    return runtime_.block_on(tc::open_single_channel(options, factory, std::move(rx)));
  }
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
};

TEST_F(AssemblyAILiveSession, BinaryAudioTurnsAndTerminate) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = open(server.url("/"), std::move(rx));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(std::make_shared<const std::string>("pcm"));
  ASSERT_TRUE(server.wait_for_received(1));
  server.send({FakeFrame::text(turn(R"("end_of_turn":true,"transcript":"hi",)" + std::string(kWords)))});
  auto item = runtime_.block_on(session->next());
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(**item).channel.alternatives.at(0).transcript, "hi");
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(2));
  const auto frames = server.received();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind + ":" + frames[0].payload, "binary:pcm");
  EXPECT_EQ(frames[1].payload, R"({"type":"Terminate"})");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/listen?provider=assemblyai&" + std::string(kQuery) + "&speaker_labels=true");
  EXPECT_EQ(request.header("authorization"), "aai-key");
}

TEST_F(AssemblyAILiveSession, AProxyBaseGetsBearerAndTheProviderPair) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = open(server.url("/stt"), std::move(rx));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/stt/listen?provider=assemblyai&" + std::string(kQuery) + "&speaker_labels=true");
  EXPECT_EQ(request.header("authorization"), "Bearer aai-key");
}

TEST_F(AssemblyAILiveSession, ACloseOrADropEndsTheStream) {
  for (auto last : {FakeFrame::close(1000, ""), FakeFrame::close(1011, "internal"), FakeFrame::drop()}) {
    // Sent as the socket opens: nothing to race with the fake's registering of the connection.
    LoopbackWsServer server({}, [last](std::size_t, const auto&) {
      UpgradeAnswer answer;
      answer.on_open = {FakeFrame::text(R"({"type":"Error","error":"boom"})"), last};
      return answer;
    });
    auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
    auto session = open(server.url("/"), std::move(rx));
    ASSERT_TRUE(session) << session.error().to_string();
    auto error = runtime_.block_on(session->next());
    ASSERT_TRUE(error && *error);
    EXPECT_EQ(std::get<ti::ErrorResponse>(**error).error_message, "boom");
    auto after = runtime_.block_on(session->next());
    const bool clean = last.kind == FakeFrame::Kind::close && last.code == 1000;
    if (clean) {
      EXPECT_FALSE(after.has_value());
    } else {
      EXPECT_TRUE(!after || !*after) << "an abnormal end is an end or a socket error";
    }
  }
}

}  // namespace
