#include "tessarin-client/adapter/gladia.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"

namespace tc = tessarin_client;
namespace gl = tessarin_client::gladia;
using namespace std::chrono_literals;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using tessarin_interface::ListenParams;

namespace {

ListenParams params_with(std::optional<std::string> model, std::vector<std::string> tags,
                         std::vector<std::string> keywords) {
  ListenParams p;
  p.model = std::move(model);
  for (const auto& tag : tags) p.languages.push_back(tessarin_interface::parse_language(tag).value());
  p.keywords = std::move(keywords);
  return p;
}

TEST(GladiaSessionBody, Goldens) {
  EXPECT_EQ(gl::session_request_body({}, 1),
            R"({"encoding":"wav/pcm","sample_rate":16000,"bit_depth":16,"channels":1,)"
            R"("messages_config":{"receive_partial_transcripts":true,"receive_final_transcripts":true},)"
            R"("pre_processing":{"audio_enhancer":true},"realtime_processing":{"words_accurate_timestamps":true}})");
  EXPECT_EQ(gl::session_request_body(params_with("auto", {"en", "jv-ID"}, {"Brevanto", "Tessarin"}), 2),
            R"({"encoding":"wav/pcm","sample_rate":16000,"bit_depth":16,"channels":2,"model":"solaria-1",)"
            R"("language_config":{"languages":["en","jw"],"code_switching":false},)"
            R"("messages_config":{"receive_partial_transcripts":true,"receive_final_transcripts":true},)"
            R"("pre_processing":{"audio_enhancer":true},"realtime_processing":{"words_accurate_timestamps":true,)"
            R"("custom_vocabulary":true,"custom_vocabulary_config":{"vocabulary":["Brevanto","Tessarin"]}}})");
  EXPECT_NE(gl::session_request_body(params_with("solaria-2", {}, {}), 1).find(R"("model":"solaria-2")"),
            std::string::npos);
  EXPECT_NE(gl::session_request_body(params_with("cloud", {}, {}), 1).find(R"("model":"solaria-1")"),
            std::string::npos);
  // Quotes, backslashes and control codes escaped; one keyword gives the vocabulary flag too.
  EXPECT_EQ(gl::session_request_body(params_with("my \"model\"\\", {}, {"a\"b", "c\\d\n"}), 1),
            R"({"encoding":"wav/pcm","sample_rate":16000,"bit_depth":16,"channels":1,"model":"my \"model\"\\",)"
            R"("messages_config":{"receive_partial_transcripts":true,"receive_final_transcripts":true},)"
            R"("pre_processing":{"audio_enhancer":true},"realtime_processing":{"words_accurate_timestamps":true,)"
            R"("custom_vocabulary":true,"custom_vocabulary_config":{"vocabulary":["a\"b","c\\d\n"]}}})");
}

TEST(GladiaInitResponse, ReaderTexts) {
  auto outcome = [](std::string_view body) {
    auto r = json::from_text<gl::InitResponse>(body);
    if (!r) return "error: " + r.error().to_string();
    if (auto* s = std::get_if<gl::InitSession>(&*r)) return "session " + s->id + " " + s->url;
    const auto& rejection = std::get<gl::InitRejection>(*r);
    std::string text = "rejection " + rejection.message;
    for (const auto& error : rejection.validation_errors) text += " | " + error;
    return text;
  };
  EXPECT_EQ(outcome(R"({"id":"s1","url":"wss://x/y","extra":1,"message":"m"})"), "session s1 wss://x/y");
  EXPECT_EQ(outcome(R"({"message":"bad key","validation_errors":["a","b"]})"), "rejection bad key | a | b");
  EXPECT_EQ(outcome(R"({"message":"bad key"})"), "rejection bad key");
  EXPECT_EQ(outcome(R"({"id":"s1"})"), "error: data did not match any variant of untagged enum InitResponse");
  EXPECT_EQ(outcome(R"({"url":"wss://x"})"), "error: data did not match any variant of untagged enum InitResponse");
  EXPECT_EQ(outcome(R"({"id":"s","url":"wss://x","id":"t"})"),
            "error: data did not match any variant of untagged enum InitResponse");
  EXPECT_EQ(outcome(R"({"message":"m"} x)"), "error: trailing characters at line 1 column 17");
}

TEST(GladiaUrls, SocketAndSessionUrls) {
  EXPECT_EQ(gl::gladia_build_ws_url("").buffer(), "wss://api.gladia.io/v2/live");
  EXPECT_EQ(gl::gladia_build_ws_url("https://eu.gladia.io/x?provider=gladia").buffer(),
            "wss://eu.gladia.io/v2/live?provider=gladia");
  EXPECT_EQ(gl::gladia_build_ws_url("http://localhost:3000/stt?provider=gladia").buffer(),
            "ws://localhost:3000/stt/listen?provider=gladia");
  EXPECT_EQ(gl::gladia_session_init_url("").buffer(), "https://api.gladia.io/v2/live");
  EXPECT_EQ(gl::gladia_session_init_url("https://eu.gladia.io:8443/x?provider=gladia").buffer(),
            "https://eu.gladia.io:8443/v2/live");
}

struct Capture : base::log::Subscriber {
  std::mutex mutex;
  std::vector<std::string> names;
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override {
    std::lock_guard lock(mutex);
    names.push_back(event.name);
  }
};

// Points Gladia's default host at the fake and trusts the fake's certificate.
class GladiaSession : public testing::Test {
 protected:
  void serve(LoopbackHttpServer::Handler handler) {
    server_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Options{.tls = true}, std::move(handler));
    auto hosts = tc::ProviderHosts::defaults();
    hosts.cloud[static_cast<std::size_t>(tc::CloudProvider::gladia)].default_host =
        "127.0.0.1:" + std::to_string(server_->port());
    auto previous = tc::set_provider_hosts(std::make_shared<const tc::ProviderHosts>(hosts));
    if (!previous_hosts_) previous_hosts_ = previous;
    gl::set_session_options({.timeout = 10s, .max_reply_bytes = 4096, .ca_file = server_->ca_file()});
    auto previous_subscriber = base::log::set_subscriber(capture_);
    if (!previous_subscriber_set_) previous_subscriber_ = previous_subscriber;
    previous_subscriber_set_ = true;
  }
  void TearDown() override {
    if (previous_hosts_) tc::set_provider_hosts(previous_hosts_);
    if (previous_subscriber_set_) base::log::set_subscriber(previous_subscriber_);
    gl::set_session_options({});
  }
  std::optional<tc::Url> open(std::string base, std::optional<std::string> key = "gk", std::uint8_t channels = 1) {
    return runtime_.block_on(gl::gladia_create_session(std::move(base), {}, channels, std::move(key)));
  }

  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  std::unique_ptr<LoopbackHttpServer> server_;
  std::shared_ptr<const tc::ProviderHosts> previous_hosts_;
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  std::shared_ptr<base::log::Subscriber> previous_subscriber_;
  bool previous_subscriber_set_ = false;
};

TEST_F(GladiaSession, OpensASessionAndRegistersItsChannels) {
  serve([](const RecordedRequest&) {
    return FakeReply{.status = 201, .body = R"({"id":"sess-1","url":"wss://api.gladia.io/v2/live?token=t"})"};
  });
  auto url = open("", "gk", 2);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->buffer(), "wss://api.gladia.io/v2/live?token=t");
  EXPECT_EQ(gl::gladia_session_channel_count("sess-1", 0), 2);
  EXPECT_EQ(gl::gladia_take_session_channels("sess-1"), 2);
  EXPECT_EQ(gl::gladia_session_channel_count("sess-1", 0), 1);
  EXPECT_EQ(gl::gladia_session_channel_count("sess-1", 3), 4);
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/live");
  EXPECT_EQ(seen[0].header("x-gladia-key"), "gk");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, gl::session_request_body({}, 2));
}

TEST_F(GladiaSession, FailuresFallBackWithoutASession) {
  struct Case {
    FakeReply reply;
    std::string_view event;
  };
  const Case cases[] = {
      {{.status = 401, .body = R"({"message":"Invalid API key"})"}, "provider_request_rejected"},
      {{.status = 200, .body = R"({"message":"quota exceeded"})"}, "provider_request_rejected"},
      {{.status = 500, .headers = {{"Content-Type", "text/html"}}, .body = "<html>oops</html>"},
       "gladia_init_parse_failed"},
      {{.status = 500, .body = R"({"id":"s","url":"wss://api.gladia.io/x"})"}, "gladia_init_parse_failed"},
      {{.status = 200, .body = R"({"url":"wss://api.gladia.io/x"})"}, "gladia_init_parse_failed"},
      {{.status = 200, .body = std::string(5000, ' ')}, "gladia_init_request_failed"},  // over the reply cap
      {{.status = 200, .body = R"({"id":"s","url":"ws://api.gladia.io/v2/live"})"}, "gladia_session_url_refused"},
      {{.status = 200, .body = R"({"id":"s","url":"https://api.gladia.io/v2/live"})"}, "gladia_session_url_refused"},
  };
  for (const auto& c : cases) {
    serve([reply = c.reply](const RecordedRequest&) { return reply; });
    capture_->names.clear();
    EXPECT_FALSE(open("")) << c.reply.body;
    EXPECT_EQ(capture_->names, std::vector<std::string>{std::string(c.event)}) << c.reply.body;
  }
  EXPECT_EQ(gl::gladia_take_session_channels("s"), std::nullopt);
}

TEST_F(GladiaSession, LocalSessionUrlOverWsIsAccepted) {
  serve([](const RecordedRequest&) { return FakeReply{.body = R"({"id":"local","url":"ws://127.0.0.1:9/live"})"}; });
  EXPECT_EQ(open("")->buffer(), "ws://127.0.0.1:9/live");
  gl::gladia_take_session_channels("local");
}

TEST_F(GladiaSession, StalledHostTimesOutOnThePausableClock) {
  serve([](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      if (!server_->requests().empty()) async::Clock::global().advance(11s);
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_FALSE(open(""));
  done = true;
  advancer.join();
  EXPECT_EQ(capture_->names, std::vector<std::string>{"gladia_init_request_failed"});
}

TEST_F(GladiaSession, NoRequestForProxyBasesOrWithoutKey) {
  serve([](const RecordedRequest&) { return FakeReply{.body = R"({"id":"x","url":"wss://a/b"})"}; });
  EXPECT_EQ(open("http://localhost:3000/stt?provider=gladia")->buffer(),
            "ws://localhost:3000/stt/listen?provider=gladia");
  EXPECT_EQ(open("https://api.corvane.ai/?provider=gladia")->buffer(), "wss://api.corvane.ai/listen?provider=gladia");
  EXPECT_FALSE(open("", std::nullopt));
  EXPECT_TRUE(server_->requests().empty());
}

TEST(GladiaRegistry, KeepsAtMost64AndEvictsTheOldest) {
  async::testing::PausedClock paused;
  for (int i = 0; i < 64; ++i) {
    gl::gladia_register_session_channels("r" + std::to_string(i), 2);
    async::Clock::global().advance(1ms);
  }
  EXPECT_EQ(gl::gladia_registered_session_count(), 64u);
  gl::gladia_register_session_channels("r5", 1);  // present: replaced, nothing evicted
  EXPECT_EQ(gl::gladia_session_channel_count("r0", 0), 2);
  gl::gladia_register_session_channels("r64", 2);  // the 65th: the earliest goes
  EXPECT_EQ(gl::gladia_registered_session_count(), 64u);
  EXPECT_EQ(gl::gladia_take_session_channels("r0"), std::nullopt);
  EXPECT_EQ(gl::gladia_take_session_channels("r5"), 1);
  async::Clock::global().advance(std::chrono::hours(24));
  EXPECT_EQ(gl::gladia_session_channel_count("r64", 0), 1);  // older than a day: gone
  EXPECT_EQ(gl::gladia_registered_session_count(), 0u);
}

}  // namespace
