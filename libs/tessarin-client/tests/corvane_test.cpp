#include "tessarin-client/adapter/corvane.hpp"
#include "tessarin-client/batch_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace ti = tessarin_interface;
namespace corvane = tessarin_client::corvane;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kFixture = R"({"metadata":{"request_id":"r1"},"results":{"channels":[{"alternatives":[
  {"transcript":"hello world","confidence":0.9,"extra":1,"words":[
    {"word":"hello","start":0.1,"end":0.4,"confidence":0.95,"speaker":null},
    {"word":"world","start":0.5,"end":0.9,"confidence":0.85,"channel":1,"speaker":2,"punctuated_word":"world."}]}]},
  {"alternatives":[{"transcript":"","confidence":0}]}]}})";

ti::ListenParams params_with(std::vector<std::string> languages = {}) {
  ti::ListenParams p;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  return p;
}

TEST(CorvaneListenUrl, AppendsListenAndTheQueryInOrder) {
  auto full = params_with({"en", "de-DE"});
  full.model = "cloud-v2";
  full.channels = 2;
  full.sample_rate = 48000;
  full.keywords = {"Brevanto AI", "x"};
  full.num_speakers = 2;
  full.min_speakers = 1;
  full.max_speakers = 3;
  full.custom_query = std::map<std::string, std::string>{{"model", "other"}};
  const std::tuple<std::string, ti::ListenParams, std::string> cases[] = {
      {"https://api.corvane.ai", params_with(), "https://api.corvane.ai/listen?channels=1&sample_rate=16000"},
      {"https://api.corvane.ai/stt", params_with(), "https://api.corvane.ai/stt/listen?channels=1&sample_rate=16000"},
      {"https://api.corvane.ai/v1/listen/", params_with(),
       "https://api.corvane.ai/v1/listen/?channels=1&sample_rate=16000"},
      {"https://api.corvane.ai/v1/listen?provider=dalmeric", params_with(),
       "https://api.corvane.ai/v1/listen?provider=dalmeric&channels=1&sample_rate=16000"},
      {"http://127.0.0.1:9/", full,
       "http://127.0.0.1:9/listen?model=cloud-v2&channels=2&sample_rate=48000&language=en&language=de"
       "&keyword=Brevanto+AI&keyword=x&num_speakers=2&min_speakers=1&max_speakers=3&model=other"},
  };
  for (const auto& [base, params, url] : cases) {
    auto built = corvane::corvane_listen_url(base, params);
    ASSERT_TRUE(built) << base;
    EXPECT_EQ(built->buffer(), url) << base;
  }
}

class CorvaneFile : public ::testing::Test {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }
  auto transcribe(std::string base, std::string key, std::filesystem::path file) {
    return run(corvane::corvane_transcribe_file(std::move(base), std::move(key), params_with(), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(CorvaneFile, StreamsTheFileAndReadsTheAnswer) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = std::string(kFixture)}; });
  const std::string audio(10000, '\x07');
  auto result = transcribe(server.url("/v1?provider=dalmeric"), "", dir_.write_file("take.wav", audio));
  ASSERT_TRUE(result) << result.error().to_string();
  const auto& channels = result->results.channels;
  ASSERT_EQ(channels.size(), 2u);
  const auto& words = channels[0].alternatives.at(0).words;
  EXPECT_EQ(words.at(0).channel, 0);
  EXPECT_FALSE(words.at(0).speaker);
  EXPECT_EQ(words.at(1).speaker, 2u);
  EXPECT_EQ(words.at(1).punctuated_word, "world.");
  EXPECT_TRUE(channels[1].alternatives.at(0).words.empty());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/listen?provider=dalmeric&channels=1&sample_rate=16000");
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire; the parser trims white space
  EXPECT_EQ(request.header("content-type"), "audio/wav");
  EXPECT_EQ(request.header("content-length"), "10000");
  EXPECT_EQ(request.body, audio);

  (void)transcribe(server.url("/"), "key", dir_.write_file("take.WAV", "x"));
  EXPECT_EQ(server.requests().at(1).header("content-type"), "application/octet-stream");
  EXPECT_EQ(server.requests().at(1).header("authorization"), "Bearer key");
}

TEST_F(CorvaneFile, ReportsEachFailureAsItsErrorKind) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"rate limited", {.status = 429, .body = "slow down"}, "unexpected response status 429 Too Many Requests: slow down"},
      {"long error body", {.status = 500, .body = std::string(70000, 'e')},
       "unexpected response status 500 Internal Server Error: " + std::string(65536, 'e') + "\n[response body truncated]"},
      {"no metadata", {.body = R"({"results":{"channels":[]}})"},
       "error decoding response body: missing field `metadata` at line 1 column 27"},
      {"no channels", {.body = R"({"metadata":null,"results":{}})"},
       "error decoding response body: missing field `channels` at line 1 column 29"},
      {"trailing text", {.body = R"({"metadata":null,"results":{"channels":[]}} x)"},
       "error decoding response body: trailing characters at line 1 column 45"},
  };
  const auto file = dir_.write_file("a.mp3", "abc");
  for (const auto& c : cases) {
    LoopbackHttpServer server({}, [&](const RecordedRequest&) { return c.reply; });
    auto result = transcribe(server.url(), "k", file);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
  }
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{}; });
  auto missing = transcribe(server.url(), "k", dir_.path() / "missing.wav");
  EXPECT_EQ(missing.error().to_string(), "audio processing error: failed to open file: No such file or directory");
  EXPECT_EQ(transcribe("not a url", "k", file).error().kind, tessarin_client::SttClientError::Kind::AudioProcessing);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CorvaneFile, AStalledProviderTimesOutOnThePausedClock) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  // Silence of up to 14 minutes, then (for a request still waiting) hours, so that it ends either way.
  std::thread advancer([&] {
    auto silence = 0s;
    for (int i = 0; i < 2000 && !done; ++i) {
      if (!server.requests().empty() && silence < 14min) {
        async::Clock::global().advance(61s);
        silence += 61s;
      }
      std::this_thread::sleep_for(5ms);
    }
    while (!done) {
      async::Clock::global().advance(1h);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto start = async::Clock::global().now();
  auto result = transcribe(server.url(), "k", dir_.write_file("a.ogg", "abc"));
  done = true;
  advancer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, tessarin_client::SttClientError::Kind::HttpMiddleware);
  // The house cloud answers only when it is done: after the upload it may stay silent past the idle
  // limit, but not for hours: a silent provider fails before the shortest run deadline (15 min).
  EXPECT_EQ(result.error().to_string(), "http request timed out: no reply within the reply limit");
  const auto silent = async::Clock::global().now() - start;
  EXPECT_GE(silent, tessarin_client::kBatchReplyHeadTimeout);
  EXPECT_LT(silent, std::chrono::minutes(15));
}

}  // namespace

namespace {

TEST(CorvaneLive, BuildsTheSocketUrlAndReadsOneOrManyResponses) {
  auto params = params_with({"en-GB"});
  params.keywords = {"Q3 plan", "A&B c"};
  const std::tuple<std::string, std::uint8_t, std::string> cases[] = {
      {"https://api.example.com/v1?x=1&provider=dalmeric", 2,
       "wss://api.example.com/v1/listen?x=1&provider=dalmeric&channels=2&sample_rate=16000&language=en"
       "&keyword=Q3+plan&keyword=A%26B+c"},
      {"http://localhost:8080", 1,
       "ws://localhost:8080/listen?channels=1&sample_rate=16000&language=en&keyword=Q3+plan&keyword=A%26B+c"},
      {"https://127.0.0.1/stt/listen/", 1,
       "ws://127.0.0.1/stt/listen/?channels=1&sample_rate=16000&language=en&keyword=Q3+plan&keyword=A%26B+c"},
  };
  for (const auto& [base, channels, url] : cases) {
    EXPECT_EQ(corvane::corvane_build_ws_url(base, params, channels)->buffer(), url) << base;
  }
  EXPECT_EQ(corvane::corvane_build_ws_url("no url", params, 1).error(), "invalid api_base URL");
  auto empty_model = params_with();
  empty_model.model = "";
  EXPECT_EQ(corvane::corvane_build_ws_url("https://h.example", empty_model, 1)->buffer(),
            "wss://h.example/listen?model=&channels=1&sample_rate=16000");

  const std::string one = R"({"type":"SpeechStarted","channel":[0],"timestamp":1.5})";
  EXPECT_EQ(corvane::corvane_parse_response(one + " \r\n").size(), 1u);
  EXPECT_EQ(corvane::corvane_parse_response("[" + one + "," + one + "]").size(), 2u);
  EXPECT_TRUE(corvane::corvane_parse_response("[]").empty());
  EXPECT_TRUE(corvane::corvane_parse_response(one + "x").empty());
  EXPECT_TRUE(corvane::corvane_parse_response("nope").empty());
}

}  // namespace
