// The preview session against a scripted Deepgram-dialect server on loopback, on a paused clock that
// only the test moves.
#include "dictation-plugin/preview_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/loopback_ws.hpp>

#include "updates_probe.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

std::string results(double start, bool final, const std::string& text, bool from_finalize = false) {
  return R"({"type":"Results","start":)" + std::to_string(start) + R"(,"duration":0.5,"is_final":)" +
         (final ? "true" : "false") + R"(,"speech_final":false,"from_finalize":)" + (from_finalize ? "true" : "false") +
         R"(,"channel":{"alternatives":[{"transcript":")" + text + R"(","words":[],"confidence":0.9}]},)" +
         R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)" +
         R"("channel_index":[0,1]})";
}

std::string transcript(const std::string& text, const std::string& partial) {
  return write_recording_update(TranscriptUpdate{text, partial});
}

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class PreviewSessionTest : public ::testing::Test {
 protected:
  PreviewConfig config(std::string base_url) {
    PreviewConfig c{"deepgram", std::move(base_url), "dg-key", {}};
    c.params.model = "nova-3";
    c.params.sample_rate = 48000;  // the session always asks for 16 kHz mono
    c.params.channels = 2;
    return c;
  }
  // Starts the session; the test keeps the audio sender.
  void start(PreviewConfig c) {
    auto [tx, rx] = async::mpsc_bounded<std::string>(kPreviewAudioCapacity);
    audio.emplace(std::move(tx));
    session = async::spawn(runtime.executor(), connect_dictation_preview(std::move(c), std::move(rx), updates.sender()));
  }
  std::optional<std::string> result() {
    auto joined = runtime.block_on(session->join());
    EXPECT_TRUE(joined);
    return joined ? *joined : std::nullopt;
  }
  std::size_t texts_received(const LoopbackWsServer& server, const std::string& payload) {
    std::size_t n = 0;
    for (const auto& f : server.received()) n += f.kind == "text" && f.payload == payload;
    return n;
  }

  async::testing::PausedClock paused;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 1}};
  UpdatesProbe updates;
  std::optional<async::MpscSender<std::string>> audio;
  std::optional<async::JoinHandle<std::optional<std::string>>> session;
};

TEST_F(PreviewSessionTest, StreamsTheBlocksAndEndsWithTheFinalizeAnswer) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  start(config(server.url("/")));
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests().at(0);
  EXPECT_NE(request.target.find("sample_rate=16000"), std::string::npos) << request.target;
  EXPECT_NE(request.target.find("channels=1"), std::string::npos) << request.target;
  EXPECT_EQ(request.header("authorization"), "Token dg-key");

  ASSERT_TRUE(audio->try_send(preview_pcm16(std::vector<float>{0.5f, -0.5f})));
  ASSERT_TRUE(audio->try_send(preview_pcm16(std::vector<float>{0.25f})));
  ASSERT_TRUE(server.wait_for_received(2));
  EXPECT_EQ(server.received().at(0).payload, preview_pcm16(std::vector<float>{0.5f, -0.5f}));
  server.send({FakeFrame::text(results(0, false, "hel"))});
  ASSERT_TRUE(eventually([&] { return updates.messages().size() == 1; }));

  audio.reset();  // the dictation stopped
  ASSERT_TRUE(eventually([&] { return texts_received(server, R"({"type":"Finalize"})") == 1; }));
  server.send({FakeFrame::text(results(0, true, "hello world", true))});
  EXPECT_EQ(result(), "hello world");
  EXPECT_EQ(updates.messages(), (std::vector<std::string>{transcript("", "hel"), transcript("hello world", "")}));
}

// Soniox: the key and the format go in the first message, the final tokens end with "<fin>".
TEST_F(PreviewSessionTest, SonioxDialect) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto c = config(server.url("/"));
  c.provider = "soniox";
  c.api_key = "sx-key";
  start(c);
  ASSERT_TRUE(server.wait_for_received(1));
  const auto first = server.received().at(0);
  EXPECT_EQ(first.kind, "text");
  const auto settings = nlohmann::json::parse(first.payload);
  EXPECT_EQ(settings["api_key"], "sx-key");
  EXPECT_EQ(settings["sample_rate"], 16000);
  EXPECT_EQ(settings["num_channels"], 1);
  EXPECT_FALSE(server.requests().at(0).header("authorization"));

  ASSERT_TRUE(audio->try_send(preview_pcm16(std::vector<float>{0.1f})));
  ASSERT_TRUE(server.wait_for_received(2));
  server.send({FakeFrame::text(R"({"tokens":[{"text":"Hello","start_ms":0,"end_ms":300,"is_final":true},)"
                               R"({"text":" the","start_ms":400,"end_ms":500,"is_final":false}]})")});
  ASSERT_TRUE(eventually([&] { return updates.messages().size() == 2; }));
  audio.reset();
  ASSERT_TRUE(server.wait_for_received(3));  // the end-of-audio frame
  server.send({FakeFrame::text(R"({"tokens":[{"text":" there","start_ms":400,"end_ms":600,"is_final":true},)"
                               R"({"text":"<fin>","is_final":true}]})")});
  const auto text = result();
  ASSERT_TRUE(text);
  EXPECT_EQ(updates.messages().front(), transcript("Hello", ""));
  EXPECT_EQ(updates.messages().at(1), transcript("Hello", "the"));
  EXPECT_EQ(*text, "Hello there");
}

TEST_F(PreviewSessionTest, EndsWithoutText) {
  struct Case {
    const char* name;
    std::vector<std::string> before_stop;   // frames the provider sends while the audio runs
    std::vector<std::string> after_finalize;  // and once it was asked to finalize
    bool wait_out_the_close = false;
  };
  const Case cases[] = {
      {"a partial still pending at the finalize answer", {}, {results(5, false, "tail"), results(0, true, "hello", true)}},
      {"a provider error", {R"({"type":"Error","error_code":500,"error_message":"boom","provider":"deepgram"})"}, {}},
      {"no finalize answer within 5 s", {results(0, true, "hello")}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
    start(config(server.url("/")));
    ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(audio->try_send(preview_pcm16(std::vector<float>{0.1f})));
    ASSERT_TRUE(server.wait_for_received(1));
    for (const auto& frame : c.before_stop) server.send({FakeFrame::text(frame)});
    if (!c.before_stop.empty()) ASSERT_TRUE(eventually([&] { return session->is_finished() || !updates.messages().empty(); }));
    audio.reset();
    if (!session->is_finished() && c.after_finalize.empty() && !c.wait_out_the_close) {
      ASSERT_TRUE(eventually([&] { return session->is_finished(); }));
    }
    if (!session->is_finished()) {
      ASSERT_TRUE(eventually([&] { return texts_received(server, R"({"type":"Finalize"})") == 1; }));
      for (const auto& frame : c.after_finalize) server.send({FakeFrame::text(frame)});
      if (c.wait_out_the_close) {
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(session->is_finished());
        async::Clock::global().advance(kPreviewFinalizeWait + 1s);
      }
    }
    EXPECT_EQ(result(), std::nullopt);
    updates = UpdatesProbe{};
  }
}

TEST_F(PreviewSessionTest, RefusedBeforeAnyConnection) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto refused = config(server.url("/"));
  for (const std::string provider : {"Deepgram", "deepgram ", "groq", "aws_transcribe"}) {
    SCOPED_TRACE(provider);
    refused.provider = provider;
    start(refused);
    EXPECT_EQ(result(), std::nullopt);
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(updates.messages().empty());
}

TEST(PreviewBaseUrl, CleartextOnlyToLoopback) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"wss://api.deepgram.com/v1?x=1", true}, {"https://api.example.com", true}, {"WSS://api.example.com", true},
      {"ws://127.0.0.1:4000/stt", true},      {"http://localhost:8080", true},   {"ws://[::1]:9/", true},
      {"ws://127.8.9.1", true},                {"ws://api.example.com", false},   {"http://192.168.1.2:80", false},
      {"http://localhost.example.com", false}, {"ftp://127.0.0.1", false},       {"", false},
      {"not a url", false},                    {"wss:///nohost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_base_url_accepted(c.url), c.accepted) << c.url;
}

}  // namespace
}  // namespace dictation
