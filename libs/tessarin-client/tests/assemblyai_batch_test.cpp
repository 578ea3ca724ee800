#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "tessarin-client/adapter/assemblyai/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/loopback_ws.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace tc = tessarin_client;
namespace aai = tessarin_client::assemblyai;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using tc::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// ---- the poller ----

TEST(JobPolling, FirstAtOnceThenFixedWaitsUpToTheLimit) {
  struct Run {
    std::vector<async::Duration> at;
    std::expected<ti::BatchResponse, tc::SttClientError> result;
  };
  auto run = [](tc::PollingConfig config, std::function<tc::PollOutcome(std::size_t)> script) {
    return async::testing::run_paused([](tc::PollingConfig config,
                                         std::function<tc::PollOutcome(std::size_t)> script) -> async::Task<Run> {
      auto at = std::make_shared<std::vector<async::Duration>>();
      const auto start = async::Clock::global().now();
      tc::PollCheck check = [at, start, script]() -> async::Task<tc::PollOutcome> {
        at->push_back(async::Clock::global().now() - start);
        co_return script(at->size());
      };
      auto polled = tc::poll_until_done(std::move(config), std::move(check));
      auto result = co_await std::move(polled);
      co_return Run{*at, std::move(result)};
    }(std::move(config), std::move(script)));
  };
  const auto config = aai::assemblyai_polling_config();
  EXPECT_EQ(config.interval, 3s);
  EXPECT_EQ(config.max_attempts, 300u);

  auto done = run(config, [](std::size_t n) -> tc::PollOutcome {
    if (n < 3) return tc::poll::Pending{};
    return tc::poll::Done{};
  });
  ASSERT_TRUE(done.result);
  EXPECT_EQ(done.at, (std::vector<async::Duration>{0s, 3s, 6s}));

  auto never = run(config, [](std::size_t) -> tc::PollOutcome { return tc::poll::Pending{}; });
  ASSERT_EQ(never.at.size(), 300u);
  EXPECT_EQ(never.at.back(), 299 * 3s);
  ASSERT_FALSE(never.result);
  EXPECT_EQ(never.result.error().to_string(), "provider failure: transcription timed out");
  EXPECT_TRUE(never.result.error().retryable);

  auto failed = run(config, [](std::size_t) -> tc::PollOutcome { return tc::poll::Failed{"transcription failed: x", false}; });
  EXPECT_EQ(failed.at.size(), 1u);
  EXPECT_FALSE(failed.result.error().retryable);
  auto refused = run(config, [](std::size_t n) -> tc::PollOutcome {
    if (n == 1) return tc::poll::Pending{};
    return tc::SttClientError::unexpected_status(500, "boom");
  });
  EXPECT_EQ(refused.at.size(), 2u);
  EXPECT_EQ(refused.result.error().status, 500);

  auto zero = config;
  zero.max_attempts = 0;
  auto none = run(zero, [](std::size_t) -> tc::PollOutcome { return tc::poll::Done{}; });
  EXPECT_TRUE(none.at.empty());
  EXPECT_EQ(none.result.error().message, "transcription timed out");
  EXPECT_EQ(tc::polling_config_default().timeout_message, "polling timed out");
  EXPECT_EQ(tc::polling_config_default().interval, 2s);
}

// ---- request pieces ----

TEST(AssemblyAIBatchRequest, BaseModelsContentTypeAndBody) {
  EXPECT_EQ(aai::assemblyai_batch_api_base("")->buffer(), "https://api.assemblyai.com/v2");
  EXPECT_EQ(aai::assemblyai_batch_api_base("https://gw.example.com/api")->buffer(), "https://gw.example.com/api/v2");
  EXPECT_EQ(aai::assemblyai_batch_api_base("https://gw.example.com/v2")->buffer(), "https://gw.example.com/v2");
  EXPECT_EQ(aai::assemblyai_batch_api_base("word").error().message, "invalid_api_base");
  EXPECT_EQ(aai::assemblyai_poll_url(*aai::assemblyai_batch_api_base(""), "a/b?c d").buffer(),
            "https://api.assemblyai.com/v2/transcript/a%2Fb%3Fc%20d");

  const std::pair<std::string, std::string_view> types[] = {
      {"a.wav", "audio/wav"}, {"a.mp3", "audio/mpeg"}, {"a.ogg", "audio/ogg"}, {"a.m4a", "audio/mp4"},
      {"a.flac", "audio/flac"}, {"a.webm", "audio/webm"}, {"a.M4A", "application/octet-stream"},
      {"a", "application/octet-stream"}, {"a.opus", "application/octet-stream"}};
  for (const auto& [name, type] : types) EXPECT_EQ(aai::assemblyai_upload_content_type(name), type) << name;

  for (std::optional<std::string> m : {std::optional<std::string>(), std::optional<std::string>(""),
                                       std::optional<std::string>("auto"), std::optional<std::string>("universal-3-pro")}) {
    EXPECT_EQ(aai::assemblyai_speech_models(listen_params(m)), (std::vector<std::string>{"universal-3-5-pro", "universal-2"}));
  }
  EXPECT_EQ(aai::assemblyai_speech_models(listen_params("slam-1")), std::vector<std::string>{"slam-1"});

  auto german = listen_params(std::nullopt, {"de"});
  german.max_speakers = 5;
  german.num_speakers = 3;
  german.custom_query = std::map<std::string, std::string>{{"pyannote_min_speakers", "+2"}};
  EXPECT_EQ(aai::assemblyai_transcript_request("u", german),
            R"({"audio_url":"u","speech_models":["universal-3-5-pro","universal-2"],"language_code":"de",)"
            R"("speaker_labels":true,"speakers_expected":3,"speaker_options":{"min_speakers_expected":2,)"
            R"("max_speakers_expected":5},"multichannel":false})");
  auto two = listen_params("slam-1", {"de", "en"}, {"Brevanto"});
  two.channels = 2;
  two.custom_query = std::map<std::string, std::string>{{"pyannote_min_speakers", "-2"}};
  EXPECT_EQ(aai::assemblyai_transcript_request("u", two),
            R"({"audio_url":"u","speech_models":["slam-1"],"language_detection":true,"speaker_labels":true,)"
            R"("multichannel":true,"keyterms_prompt":["Brevanto"]})");
  EXPECT_NE(aai::assemblyai_transcript_request("u", listen_params(std::nullopt)).find(R"("language_detection":true)"),
            std::string::npos);
}

// ---- conversion ----

ti::BatchResponse convert(std::string body) {
  auto job = tc::read_provider_json<tc::TranscriptResponse>(body);
  EXPECT_TRUE(job) << body;
  return aai::assemblyai_batch_response(std::move(*job));
}

std::string word(std::string text, std::string extra) {
  return R"({"text":")" + text + R"(","start":1500,"end":2250,"confidence":0.5)" + extra + "}";
}

TEST(AssemblyAIBatchConversion, ChannelsWordsAndSpeakers) {
  auto one = convert(R"({"id":"j","status":"completed","text":" Hi there","words":[)" + word("Hi", R"(,"speaker":"B")") +
                     "," + word("there", R"(,"speaker":"A")") + "]}");
  ASSERT_EQ(one.results.channels.size(), 1u);
  const auto& alt = one.results.channels[0].alternatives.at(0);
  EXPECT_EQ(alt.transcript, " Hi there");
  EXPECT_EQ(alt.confidence, 1.0);
  EXPECT_EQ(alt.words[0], (ti::BatchWord{"Hi", 1.5, 2.25, 0.5, 0, 0, "Hi"}));
  EXPECT_EQ(alt.words[1].speaker, 1u);
  EXPECT_TRUE(one.metadata["audio_duration"].is_null());

  auto stereo = convert(R"({"id":"j","status":"completed","text":"ignored","confidence":0.8,"audio_channels":2,)"
                        R"("audio_duration":3600,"words":[)" +
                        word("a", R"(,"channel":"1","speaker":"A")") + "," + word("b", R"(,"channel":"2","speaker":"B")") + "," +
                        word("c", R"(,"channel":"1","speaker":"A")") + "," + word("d", R"(,"channel":"5")") + "," +
                        word("e", R"(,"channel":"x")") + "," + word("f", R"(,"channel":"-2")") + "," +
                        word("g", R"(,"channel":"0","speaker":"C")") + "]}");
  ASSERT_EQ(stereo.results.channels.size(), 2u);
  EXPECT_EQ(stereo.results.channels[0].alternatives.at(0).transcript, "a c e f g");
  EXPECT_EQ(stereo.results.channels[1].alternatives.at(0).transcript, "b d");
  EXPECT_EQ(stereo.results.channels[1].alternatives.at(0).confidence, 0.8);
  EXPECT_EQ(stereo.results.channels[1].alternatives.at(0).words[1].channel, 4);  // its own channel, uncapped
  EXPECT_EQ(stereo.results.channels[0].alternatives.at(0).words[3].channel, 0);
  EXPECT_EQ(stereo.results.channels[0].alternatives.at(0).words[4].speaker, 2u);
  EXPECT_EQ(stereo.metadata.dump(), R"({"audio_duration":3600})");

  EXPECT_EQ(convert(R"({"id":"j","status":"completed","audio_channels":3})").results.channels.size(), 3u);
  EXPECT_EQ(convert(R"({"id":"j","status":"completed","audio_channels":0,"text":"t"})")
                .results.channels.at(0).alternatives.at(0).transcript,
            "t");
  // A reply naming billions of channels gets at most 32; higher channels' words go to the last.
  auto huge = convert(R"({"id":"j","status":"completed","audio_channels":4000000000,"words":[)" +
                      word("w", R"(,"channel":"4000000000")") + "]}");
  ASSERT_EQ(huge.results.channels.size(), 32u);
  EXPECT_EQ(huge.results.channels[31].alternatives.at(0).transcript, "w");

  for (std::string bad : {R"({"id":"j","status":"completed","words":[{"text":"w","start":1,"end":2}]})",
                          R"({"id":"j"})", R"({"id":"j","status":"completed","words":[{"text":"w","start":1.5,"end":2,"confidence":1}]})"}) {
    EXPECT_FALSE(tc::read_provider_json<tc::TranscriptResponse>(bad)) << bad;
  }
}

// ---- the whole flow against a fake ----

class AssemblyAIBatchFlow : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("rec.m4a", std::string(1000, 'a'));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

TEST_F(AssemblyAIBatchFlow, UploadJobAndPollsOnThePausedClock) {
  std::mutex mutex;
  std::vector<async::TimePoint> polls;
  std::string script = "pending";
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.ends_with("/upload")) return FakeReply{.body = R"({"upload_url":"https://cdn/u1"})"};
    if (request.method == "POST") return FakeReply{.body = R"({"id":"job/1","status":"queued"})"};
    std::lock_guard lock(mutex);
    polls.push_back(async::Clock::global().now());
    if (script == "500") return FakeReply{.status = 500, .body = "down"};
    if (script == "error") return FakeReply{.body = R"({"id":"job/1","status":"error"})"};
    if (polls.size() < 3) return FakeReply{.body = R"({"id":"job/1","status":"processing"})"};
    return FakeReply{.body = R"({"id":"job/1","status":"completed","text":"done","audio_channels":2,"words":[)" +
                             word("done", R"(,"channel":"2")") + "]}"};
  });
  async::testing::PausedClock paused;
  std::atomic<bool> finished = false;
  std::atomic<std::size_t> seen = 0;
  // After each poll's answer has been read, the only timer is the poller's wait: move to it.
  std::thread advancer([&] {
    while (!finished) {
      std::size_t count = 0;
      {
        std::lock_guard lock(mutex);
        count = script == "pending" ? polls.size() : 0;
      }
      if (count > seen) {
        std::this_thread::sleep_for(30ms);
        seen = count;
        test_support::advance_clock_when_armed();
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  auto result = runtime_.block_on(aai::assemblyai_transcribe_file(server.url("/proxy"), "aai-key",
                                                                  listen_params(std::nullopt), audio_));
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->results.channels.size(), 2u);
  EXPECT_EQ(result->results.channels[1].alternatives.at(0).words.at(0).channel, 1);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[1] - polls[0], 3s);
    EXPECT_EQ(polls[2] - polls[1], 3s);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/proxy/v2/upload");
  EXPECT_EQ(requests[0].header("content-type"), "audio/mp4");
  EXPECT_EQ(requests[0].header("authorization"), "aai-key");
  EXPECT_EQ(requests[0].body.size(), 1000u);
  EXPECT_EQ(requests[1].target, "/proxy/v2/transcript");
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["audio_url"], "https://cdn/u1");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/proxy/v2/transcript/job%2F1");

  for (std::string end : {"500", "error"}) {
    {
      std::lock_guard lock(mutex);
      polls.clear();
      script = end;
      seen = 0;
    }
    auto failed = runtime_.block_on(aai::assemblyai_transcribe_file(server.url(""), "k", {}, audio_));
    ASSERT_FALSE(failed);
    std::lock_guard lock(mutex);
    EXPECT_EQ(polls.size(), 1u) << end;
    if (end == "500") {
      EXPECT_EQ(failed.error().status, 500);
    } else {
      EXPECT_EQ(failed.error().to_string(), "provider failure: transcription failed: unknown error");
      EXPECT_FALSE(failed.error().retryable);
    }
  }
  finished = true;
  advancer.join();
}

TEST_F(AssemblyAIBatchFlow, FailuresBeforeAnyJob) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.ends_with("/upload")) return FakeReply{.body = R"({"url":"x"})"};
    return FakeReply{.body = R"({"id":"j","status":"queued"})"};
  });
  auto no_url = runtime_.block_on(aai::assemblyai_transcribe_file(server.url(""), "k", {}, audio_));
  EXPECT_EQ(no_url.error().kind, tc::SttClientError::Kind::Http);
  EXPECT_EQ(server.requests().size(), 1u);  // no job created
  auto missing = runtime_.block_on(aai::assemblyai_transcribe_file(server.url(""), "k", {}, dir_.path() / "none.wav"));
  EXPECT_EQ(missing.error().to_string(), "audio processing error: failed to open file: No such file or directory");
  auto bad = runtime_.block_on(aai::assemblyai_transcribe_file("word", "k", {}, audio_));
  EXPECT_EQ(bad.error().to_string(), "audio processing error: invalid_api_base");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
