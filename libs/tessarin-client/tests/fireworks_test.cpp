#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "tessarin-client/adapter/fireworks/batch.hpp"
#include "tessarin-client/adapter/fireworks/live.hpp"
#include "tessarin-client/live_frames.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/loopback_ws.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace tc = tessarin_client;
namespace fw = tessarin_client::fireworks;
namespace ti = tessarin_interface;
using tc::testing::listen_params;

const ti::TranscriptResponse& result(const ti::StreamResponse& r) { return std::get<ti::TranscriptResponse>(r); }

TEST(FireworksUrls, LiveAndBatchHosts) {
  const std::string q = "response_format=verbose_json&timestamp_granularities=word%2Csegment";
  struct Case {
    std::string base;
    std::string live, batch;
  };
  const Case cases[] = {
      {"", "wss://audio-streaming.api.fireworks.ai/v1/audio/transcriptions/streaming?" + q,
       "https://audio-prod.api.fireworks.ai/v1/audio/transcriptions"},
      {"https://api.fireworks.ai:8443/inference/v1?x=1",
       "wss://audio-streaming.api.fireworks.ai/v1/audio/transcriptions/streaming?x=1&" + q,
       "https://audio-prod.api.fireworks.ai/v1/audio/transcriptions"},
      // A host already carrying the label keeps it once.
      {"https://audio-streaming.api.fireworks.ai", "wss://audio-streaming.api.fireworks.ai/v1/audio/transcriptions/streaming?" + q,
       "https://audio-prod.audio-streaming.api.fireworks.ai/v1/audio/transcriptions"},
      {"https://audio-prod.api.fireworks.ai", "wss://audio-streaming.audio-prod.api.fireworks.ai/v1/audio/transcriptions/streaming?" + q,
       "https://audio-prod.api.fireworks.ai/v1/audio/transcriptions"},
      {"https://audio-streamingx.example.com", "wss://audio-streaming.audio-streamingx.example.com/v1/audio/transcriptions/streaming?" + q,
       "https://audio-prod.audio-streamingx.example.com/v1/audio/transcriptions"},
      {"http://127.0.0.1:9000/v1?a=b", "ws://127.0.0.1:9000/v1/listen?a=b&" + q,
       "http://127.0.0.1:9000/v1/audio/transcriptions"},
      {"not a url", "wss://audio-streaming.api.fireworks.ai/v1/audio/transcriptions/streaming?" + q,
       "https://audio-prod.api.fireworks.ai/v1/audio/transcriptions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::fireworks_build_ws_url(c.base, listen_params(std::nullopt)).buffer(), c.live) << c.base;
    EXPECT_EQ(fw::fireworks_batch_url(c.base), c.batch) << c.base;
  }
  EXPECT_EQ(fw::fireworks_build_ws_url("", listen_params(std::nullopt, {"fr", "de"})).buffer(),
            "wss://audio-streaming.api.fireworks.ai/v1/audio/transcriptions/streaming?" + q + "&language=fr");
  EXPECT_EQ(fw::fireworks_auth_header("k")->second, "k");
  EXPECT_FALSE(fw::fireworks_auth_header(std::nullopt));
  EXPECT_EQ(fw::fireworks_finalize_message().payload, R"({"checkpoint_id":"final"})");
  EXPECT_EQ(fw::fireworks_finalize_message().payload.size(), 25u);
  EXPECT_FALSE(tc::keep_alive_message(tc::AdapterKind::fireworks));
}

class FireworksLog : public tc::testing::LogCaptureTest {};

constexpr std::string_view kThreeWords =
    R"("words":[{"word":"a","start":1,"end":1.5,"probability":0.5},{"word":"b","start":1.5,"end":2},)"
    R"({"word":"c","start":2,"end":2.5,"language":"en"}])";

TEST_F(FireworksLog, MessagesToResponses) {
  const std::string w(kThreeWords);
  auto two = fw::fireworks_parse_response(
      R"({"text":"a b c",)" + w + R"(,"segments":[{"id":"1","text":"a b"},{"id":"2","text":""}]})");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(result(two[0]).channel.alternatives.at(0).words.size(), 3u);
  EXPECT_EQ(result(two[1]).channel.alternatives.at(0).transcript, "");
  EXPECT_EQ(result(two[0]).start, 1.0);
  EXPECT_EQ(result(two[0]).duration, 1.5);
  EXPECT_TRUE(result(two[0]).is_final && result(two[0]).speech_final);
  const auto& words = result(two[0]).channel.alternatives.at(0).words;
  EXPECT_EQ(words[0].confidence, 0.5);
  EXPECT_EQ(words[1].confidence, 1.0);
  EXPECT_EQ(words[2].language, "en");

  auto interim = fw::fireworks_parse_response(
      R"({"text":"a b","words":[{"word":"a","is_final":true},{"word":"b","is_final":false}]})");
  ASSERT_EQ(interim.size(), 1u);
  EXPECT_FALSE(result(interim[0]).is_final || result(interim[0]).speech_final);

  auto segment = fw::fireworks_parse_response(R"({"segments":[{"id":"s","text":"x","start":4.0,"end":6.5}]})");
  ASSERT_EQ(segment.size(), 1u);
  EXPECT_EQ(result(segment[0]).start, 4.0);
  EXPECT_EQ(result(segment[0]).duration, 2.5);
  auto own = fw::fireworks_parse_response(
      R"({"words":[{"word":"z","start":9,"end":9.5}],"segments":[{"id":"s","text":"y","words":[{"word":"y","start":3,"end":3.5}]}]})");
  EXPECT_EQ(result(own.at(0)).channel.alternatives.at(0).words.at(0).word, "y");

  auto text = fw::fireworks_parse_response(R"({"text":"only text"})");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_TRUE(result(text[0]).is_final);
  EXPECT_EQ(result(text[0]).start, 0.0);
  EXPECT_EQ(result(text[0]).duration, 0.0);
  EXPECT_TRUE(fw::fireworks_parse_response(R"({"text":""})").empty());
  EXPECT_TRUE(fw::fireworks_parse_response(R"({"text":"t","checkpoint_id":"final"})").empty());

  auto error = fw::fireworks_parse_response(R"({"error":{"message":"quota","code":null},"checkpoint_id":"final"})");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(error[0]), (ti::ErrorResponse{std::nullopt, "quota", "fireworks"}));

  for (std::string bad : {R"({"segments":[{"id":1,"text":"x"}]})", R"({"words":[{"word":"a","is_final":null}]})",
                          R"({"text":null})", R"({"text":"a","text":"b"})", R"({"words":[{"start":1}]})",
                          R"({"text":"a"} x)"}) {
    const auto before = capture_->events().size();
    EXPECT_TRUE(fw::fireworks_parse_response(bad).empty()) << bad;
    EXPECT_EQ(one_event_since(before), "fireworks_json_parse_failed") << bad;
  }
  EXPECT_EQ(fw::fireworks_parse_response(
                R"({"text":"a","words":[{"word":"a","start":null,"end":null,"probability":null,"language":null}]})")
                .size(),
            1u);
}

TEST(FireworksLiveSession, BinaryAudioAndCheckpoint) {
  using test_support::LoopbackWsServer;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; });
  tc::LiveSessionOptions options;
  options.builder.api_base = server.url("/");
  options.builder.api_key = "fw-key";
  options.builder.params = listen_params(std::nullopt);
  options.retry = tc::kListenerRetryPolicy;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime.block_on(tc::open_single_channel(
      options, [](const ti::ListenParams&, std::uint8_t) { return fw::fireworks_connection_parts(); }, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(std::make_shared<const std::string>("pcm"));
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(2));
  const auto frames = server.received();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind + ":" + frames[0].payload, "binary:pcm");
  EXPECT_EQ(frames[1].payload, R"({"checkpoint_id":"final"})");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "fw-key");
}

class FireworksBatch : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("rec.wav", std::string(100, 'a'));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

TEST_F(FireworksBatch, FormAnswerAndFailures) {
  using test_support::FakeReply;
  using test_support::RecordedRequest;
  test_support::LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.ends_with("/transcriptions") && request.body.find("fail-model") != std::string::npos) {
      return FakeReply{.status = 401, .body = std::string(100000, 'x')};
    }
    if (request.body.find("bad-model") != std::string::npos) return FakeReply{.body = R"({"words":[]})"};
    return FakeReply{.body = R"({"text":"hi there","words":[{"word":"hi","start":0,"end":0.4},{"word":"there","start":0.5,"end":1}]})"};
  });
  const std::string base = server.url("/v1?q=1");
  auto params = listen_params(std::nullopt, {"de", "en"});
  auto ok = runtime_.block_on(fw::fireworks_transcribe_file(base, "fw-key", params, audio_));
  ASSERT_TRUE(ok) << ok.error().to_string();
  const auto& alt = ok->results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alt.transcript, "hi there");
  EXPECT_EQ(alt.words.at(1), (ti::BatchWord{"there", 0.5, 1.0, 1.0, 0, std::nullopt, "there"}));
  EXPECT_EQ(ok->metadata, nlohmann::json::object());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("authorization"), "fw-key");
  // Parts in order: file, model, language, response_format, timestamp_granularities.
  const auto& body = request.body;
  std::vector<std::size_t> at;
  for (std::string name : {"\"file\"; filename=\"rec.wav\"", "\"model\"", "\"language\"", "\"response_format\"",
                           "\"timestamp_granularities\""}) {
    at.push_back(body.find("name=" + name));
    EXPECT_NE(at.back(), std::string::npos) << name;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_NE(body.find("whisper-v3-turbo"), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\nde\r\n"), std::string::npos);

  params.model = "fail-model";
  auto refused = runtime_.block_on(fw::fireworks_transcribe_file(base, "k", params, audio_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().body, std::string(65536, 'x') + "\n[response body truncated]");
  params.model = "bad-model";
  EXPECT_EQ(runtime_.block_on(fw::fireworks_transcribe_file(base, "k", params, audio_)).error().kind,
            tc::SttClientError::Kind::Http);
  auto missing = runtime_.block_on(fw::fireworks_transcribe_file(base, "k", params, dir_.path() / "none.wav"));
  EXPECT_TRUE(missing.error().to_string().find("failed to open file ") != std::string::npos) << missing.error().to_string();

  auto none = fw::fireworks_to_batch_response(*fw::decode_fireworks_batch_response(R"({"text":"t","words":null})"));
  EXPECT_TRUE(none.results.channels.at(0).alternatives.at(0).words.empty());
  EXPECT_FALSE(fw::decode_fireworks_batch_response(R"({"text":"t","words":[{"word":"w","start":1}]})"));
}

}  // namespace
