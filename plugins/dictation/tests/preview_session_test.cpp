// The preview session against a scripted Deepgram-dialect server on loopback, on a paused clock that
// only the test moves.
#include "dictation-plugin/preview_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>
#include <tessarin-client/adapter/gladia.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/loopback_ws.hpp>

#include "updates_probe.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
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

// Gladia opens its session with an HTTPS request first. Its fake sits on 127.0.0.2: loopback for the
// preview's cleartext rule, yet not a "local" base that the adapter would take for the house proxy.
class GladiaPreviewTest : public PreviewSessionTest {
 protected:
  void serve_init(FakeReply reply) {
    init.emplace(LoopbackHttpServer::Options{.tls = true, .second_loopback = true},
                 [reply](const RecordedRequest&) { return reply; });
    tessarin_client::gladia::set_session_options({.ca_file = init->ca_file()});
  }
  void TearDown() override {
    tessarin_client::gladia::set_session_options({});
    base::log::set_subscriber(previous_logs);
  }
  PreviewConfig gladia_config() {
    auto c = config(init->url());
    c.provider = "gladia";
    c.api_key = "gl-key";
    return c;
  }

  std::optional<LoopbackHttpServer> init;
  std::shared_ptr<base::log::CapturingSubscriber> events = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_logs = base::log::set_subscriber(events);
};

std::string gladia_transcript(double start, bool final, const std::string& text) {
  return R"({"type":"transcript","session_id":"g-1","data":{"id":"u","is_final":)" + std::string(final ? "true" : "false") +
         R"(,"utterance":{"text":")" + text + R"(","start":)" + std::to_string(start) + R"(,"end":)" +
         std::to_string(start + 0.5) + R"(,"channel":0,"words":[]}}})";
}

TEST_F(GladiaPreviewTest, OpensTheSessionThenStreamsWithoutCredentialOnTheSocket) {
  LoopbackWsServer socket({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  serve_init({.status = 201, .body = R"({"id":"g-1","url":")" + socket.url("/v2/live?token=t") + R"("})"});
  start(gladia_config());
  ASSERT_TRUE(socket.wait_for_requests(1));
  const auto posted = init->requests().at(0);
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.target, "/v2/live");
  EXPECT_EQ(posted.header("x-gladia-key"), "gl-key");
  const auto body = nlohmann::json::parse(posted.body);
  EXPECT_EQ(body["sample_rate"], 16000);
  EXPECT_EQ(body["channels"], 1);
  // The session URL as the reply named it; the key went only with the request.
  const auto upgrade = socket.requests().at(0);
  EXPECT_EQ(upgrade.target, "/v2/live?token=t");
  EXPECT_FALSE(upgrade.header("authorization"));
  EXPECT_FALSE(upgrade.header("x-gladia-key"));

  ASSERT_TRUE(audio->try_send(preview_pcm16(std::vector<float>{0.5f})));
  ASSERT_TRUE(socket.wait_for_received(1));
  socket.send({FakeFrame::text(gladia_transcript(0, false, "hel")), FakeFrame::text(gladia_transcript(0, true, "hello"))});
  ASSERT_TRUE(eventually([&] { return updates.messages().size() == 2; }));
  EXPECT_EQ(updates.messages(), (std::vector<std::string>{transcript("", "hel"), transcript("hello", "")}));
  audio.reset();
  ASSERT_TRUE(eventually([&] { return texts_received(socket, R"({"type":"stop_recording"})") == 1; }));
  // Gladia ends its session without a finalize answer: no final text, the recording is transcribed later.
  socket.send({FakeFrame::text(R"({"type":"end_session","id":"g-1"})"), FakeFrame::close(1000)});
  EXPECT_EQ(result(), std::nullopt);
}

TEST_F(GladiaPreviewTest, ARefusedOrUnreadableSessionFallsBackAndEndsWithoutText) {
  struct Case {
    FakeReply reply;
    const char* event;
  };
  const Case cases[] = {
      {{.status = 401, .body = R"({"message":"Invalid API key","validation_errors":[]})"}, "provider_request_rejected"},
      {{.status = 500, .headers = {{"Content-Type", "text/html"}}, .body = "<html>oops</html>"}, "gladia_init_parse_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    serve_init(c.reply);
    const auto logged_before = events->events().size();
    start(gladia_config());
    auto logged = [&] {
      const auto all = events->events();
      return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end(),
                         [&](const base::log::Event& e) { return e.name == c.event; });
    };
    ASSERT_TRUE(eventually(logged));
    // Then the fallback socket on the base's host fails (it is the HTTPS fake): each retry's pause passes.
    ASSERT_TRUE(eventually([&] {
      async::Clock::global().advance_to_next_timer();
      return session->is_finished();
    }));
    EXPECT_EQ(result(), std::nullopt);
    ASSERT_FALSE(init->requests().empty());
    EXPECT_EQ(init->requests().at(0).header("x-gladia-key"), "gl-key");
    for (const auto& request : init->requests()) EXPECT_FALSE(request.header("authorization")) << request.target;
    EXPECT_TRUE(updates.messages().empty());
  }
}

// Through the house proxy (a loopback base with "/stt"), the socket is the proxy's own listen URL and
// carries its Bearer credential; no session request is made.
TEST_F(GladiaPreviewTest, ThroughTheProxyTheCredentialGoesToTheProxyOnly) {
  LoopbackWsServer proxy({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto c = config(proxy.url("/stt"));
  c.provider = "gladia";
  c.api_key = "house-token";
  start(c);
  ASSERT_TRUE(proxy.wait_for_requests(1));
  const auto upgrade = proxy.requests().at(0);
  EXPECT_EQ(upgrade.target, "/stt/listen?provider=gladia");
  EXPECT_EQ(upgrade.header("authorization"), "Bearer house-token");
  audio.reset();
  ASSERT_TRUE(eventually([&] { return texts_received(proxy, R"({"type":"stop_recording"})") == 1; }));
  proxy.send({FakeFrame::close(1000)});
  EXPECT_EQ(result(), std::nullopt);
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
    if (!c.before_stop.empty()) {
      ASSERT_TRUE(eventually([&] { return session->is_finished() || !updates.messages().empty(); }));
    }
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

// Every row of the live table connects: the upgrade reaches the provider with the adapter's own
// credential header (none where the key goes in the first message), and the first message goes first.
// Wherever the key travels (a header, the URL, the first message), no log line holds it.
TEST_F(PreviewSessionTest, EveryLiveProviderConnects) {
  auto logs = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(logs);
  struct Case {
    const char* provider;
    const char* model;
    const char* header;  // the credential header of the upgrade; none: no Authorization at all
    bool first_message;
  };
  const Case cases[] = {
      {"corvane", nullptr, "authorization", false},       {"deepgram", "flux-general-en", "authorization", false},
      {"cartesia", nullptr, "x-api-key", false},          {"xai", nullptr, "authorization", false},
      {"openai", nullptr, "authorization", true},         {"fireworks", nullptr, "authorization", false},
      {"dashscope", nullptr, "authorization", true},      {"dashscope", "paraformer-realtime-v2", "authorization", true},
      {"assemblyai", nullptr, "authorization", false},    {"elevenlabs", nullptr, "xi-api-key", false},
      {"wisprflow", nullptr, nullptr, true},              {"google_generative_ai", nullptr, "x-goog-api-key", true},
      {"meta", nullptr, nullptr, true},                   {"smallestai", nullptr, "authorization", false},
      {"nari", nullptr, "authorization", true},           {"mistral", nullptr, "authorization", true},
      {"argmax", nullptr, "authorization", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + (c.model ? c.model : ""));
    LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
    auto cfg = config(server.url("/"));
    cfg.provider = c.provider;
    cfg.params.model = c.model ? std::optional<std::string>(c.model) : std::nullopt;
    start(cfg);
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto upgrade = server.requests().at(0);
    if (c.header) {
      EXPECT_TRUE(upgrade.header(c.header)) << c.header;
    } else {
      EXPECT_FALSE(upgrade.header("authorization"));
    }
    if (c.first_message) {
      ASSERT_TRUE(server.wait_for_received(1));
      EXPECT_EQ(server.received().at(0).kind, "text");
    }
    EXPECT_FALSE(session->is_finished());
    session.reset();  // the dictation is cancelled
    audio.reset();
  }
  base::log::set_subscriber(previous);
  EXPECT_TRUE(logs->contains("connect_async"));  // each request is logged, its URL among it
  for (const auto& event : logs->events()) {
    const auto line = base::log::format_line(event);
    EXPECT_EQ(line.find("dg-key"), std::string::npos) << line;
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
