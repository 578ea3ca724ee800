// Speechmatics' file transcription against an HTTP fake: the submit, the decision on its reply, and
// the transcript loop on the paused clock.
#include "tessarin-client/adapter/speechmatics/batch_transcribe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "form_parts.hpp"
#include "job_fake.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/loopback_ws.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace sm = tessarin_client::speechmatics;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kTranscript =
    R"({"results":[{"type":"word","start_time":0.5,"end_time":0.9,"alternatives":[{"content":"hi","speaker":"S1"}]}]})";

ti::ListenParams params_of(std::vector<std::string> languages, std::optional<std::string> model,
                           std::vector<std::string> keywords = {}) {
  ti::ListenParams p;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  p.model = std::move(model);
  p.keywords = std::move(keywords);
  return p;
}

TEST(SpeechmaticsConfig, LanguageModelDiarizationAndVocabulary) {
  auto german = params_of({"de"}, std::nullopt, {"K \"q\""});
  german.max_speakers = 3;
  EXPECT_EQ(sm::speechmatics_transcription_config(german),
            R"({"transcription_config":{"additional_vocab":[{"content":"K \"q\""}],"diarization":"speaker",)"
            R"("language":"de","model":"enhanced"},"type":"transcription"})");
  const std::pair<ti::ListenParams, std::string> cases[] = {
      {params_of({}, "auto"), R"({"language":"en","model":"enhanced"})"},
      {params_of({"fr", "de"}, "cloud"), R"({"language":"fr","model":"enhanced"})"},
      {params_of({}, "standard", {"a", "a"}),
       R"({"additional_vocab":[{"content":"a"},{"content":"a"}],"language":"en","model":"standard"})"},
      {params_of({}, "Auto"), R"({"language":"en","model":"Auto"})"},
  };
  for (const auto& [params, config] : cases) {
    EXPECT_EQ(sm::speechmatics_transcription_config(params),
              R"({"transcription_config":)" + config + R"(,"type":"transcription"})");
  }
  EXPECT_EQ(*sm::speechmatics_jobs_url(""), "https://asr.api.speechmatics.com/v2/jobs");
  EXPECT_EQ(*sm::speechmatics_jobs_url("https://eu.example.com/v2/jobs"), "https://eu.example.com/v2/jobs");
  EXPECT_EQ(sm::speechmatics_jobs_url("nope").error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
}

TEST(SpeechmaticsVerdict, FailedStatesWithTheTrimmedLastError) {
  auto job = [](std::string status, std::vector<std::string> errors) {
    sm::SpeechmaticsJob j{"j", std::move(status), {}, std::nullopt};
    for (auto& e : errors) j.errors.push_back({std::move(e)});
    return j;
  };
  EXPECT_FALSE(sm::speechmatics_job_failure(job("done", {"x"})));
  EXPECT_FALSE(sm::speechmatics_job_failure(job("running", {})));
  EXPECT_EQ(sm::speechmatics_job_failure(job("expired", {}))->to_string(), "audio processing error: Speechmatics job expired");
  EXPECT_EQ(sm::speechmatics_job_failure(job("rejected", {"first", "  bad file \n"}))->to_string(),
            "audio processing error: Speechmatics job rejected: bad file");
  EXPECT_EQ(sm::speechmatics_job_failure(job("deleted", {"   "}))->to_string(),
            "audio processing error: Speechmatics job deleted");
}

class SpeechmaticsFile : public ::testing::Test {
 protected:
  void TearDown() override { sm::set_transcript_retry_delay(2s); }
  auto transcribe(const LoopbackHttpServer& server, ti::ListenParams params = {}) {
    return runtime_.block_on(
        sm::speechmatics_transcribe_file(server.url("/v2"), "sk", std::move(params), dir_.write_file("a.wav", "RIFF")));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(SpeechmaticsFile, TheSubmitReplyDecides) {
  struct Case {
    const char* name;
    std::string submit_reply;
    std::vector<FakeReply> later;
    std::vector<std::string> requests;  // after the submit
    std::string outcome;                // the transcript's text or the error
  };
  const std::string job = R"("id":"j/1")";
  const Case cases[] = {
      {"embedded wins over rejected",
       "{" + job + R"(,"status":"rejected","json-v2":)" + std::string(kTranscript) + "}", {}, {}, "hi"},
      {"done fetches once", "{" + job + R"(,"status":"done"})", {{.body = std::string(kTranscript)}},
       {"GET /v2/jobs/j%2F1/transcript?wait=60&format=json-v2"}, "hi"},
      {"done and 404 ends", "{" + job + R"(,"status":"done"})", {{.status = 404, .body = "not yet"}},
       {"GET /v2/jobs/j%2F1/transcript?wait=60&format=json-v2"}, "unexpected response status 404 Not Found: not yet"},
      {"rejected", "{" + job + R"(,"status":"rejected","errors":[{"message":" no audio "}]})", {}, {},
       "audio processing error: Speechmatics job rejected: no audio"},
      {"running polls at once", "{" + job + R"(,"status":"running"})", {{.body = std::string(kTranscript)}},
       {"GET /v2/jobs/j%2F1/transcript?wait=60&format=json-v2"}, "hi"},
      {"a 500 ends without a job request", "{" + job + R"(,"status":"running"})", {{.status = 500, .body = "oops"}},
       {"GET /v2/jobs/j%2F1/transcript?wait=60&format=json-v2"}, "unexpected response status 500 Internal Server Error: oops"},
      {"404 then rejected", "{" + job + R"(,"status":"running"})",
       {{.status = 404}, {.body = R"({"job":{"id":"j/1","status":"rejected","errors":[{"message":"a"},{"message":"  W  "}]}})"}},
       {"GET /v2/jobs/j%2F1/transcript?wait=60&format=json-v2", "GET /v2/jobs/j%2F1"},
       "audio processing error: Speechmatics job rejected: W"},
      {"unreadable submit", R"({"status":"done"})", {}, {}, "error decoding response body: missing field `id`"},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::size_t next = 0;
    LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
      if (request.method == "POST") return FakeReply{.body = c.submit_reply};
      std::lock_guard lock(mutex);
      return next < c.later.size() ? c.later[next++] : FakeReply{.status = 599};
    });
    auto result = transcribe(server, params_of({"en"}, std::nullopt));
    const std::string outcome = result ? result->results.channels.at(0).alternatives.at(0).transcript
                                       : result.error().to_string();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.name << ": " << outcome;
    auto seen = request_targets(server);
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.front(), "POST /v2/jobs?wait=120&format=json-v2") << c.name;
    seen.erase(seen.begin());
    EXPECT_EQ(seen, c.requests) << c.name;
  }
}

TEST_F(SpeechmaticsFile, SubmitsTheConfigThenTheFileWithTheBearer) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"id":"j","status":"done","json-v2":)" + std::string(kTranscript) + "}"};
  });
  auto result = transcribe(server, params_of({"de"}, "standard"));
  ASSERT_TRUE(result) << result.error().to_string();
  const auto submit = server.requests().at(0);
  EXPECT_EQ(submit.header("authorization"), "Bearer sk");
  EXPECT_EQ(form_parts(submit),
            (std::vector<std::string>{
                R"(config={"transcription_config":{"language":"de","model":"standard"},"type":"transcription"})",
                "data_file=a.wav|RIFF"}));
  const auto& words = result->results.channels.at(0).alternatives.at(0).words;
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].speaker, 1u);
  EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", "speechmatics"}}));
}

// Thirty transcript requests, each answered 404 and followed by a job check, 2 s apart on the paused
// clock; then the limit, and no 31st request.
TEST_F(SpeechmaticsFile, ThirtyNotReadyAnswersTwoSecondsApartThenTheLimit) {
  async::testing::PausedClock paused;
  std::mutex mutex;
  std::vector<async::TimePoint> asked;
  std::atomic<std::size_t> job_checks = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.method == "POST") return FakeReply{.body = R"({"id":"j1","status":"running"})"};
    if (request.target.find("/transcript") != std::string::npos) {
      std::lock_guard lock(mutex);
      asked.push_back(async::Clock::global().now());
      return FakeReply{.status = 404, .body = "not ready"};
    }
    ++job_checks;
    return FakeReply{.body = R"({"job":{"id":"j1","status":"running"}})"};
  });
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    // After each job check (its connection closed, so the request's own timers are gone) the loop
    // sleeps: move the clock to that timer.
    std::size_t advanced = 0;
    while (!done) {
      if (job_checks > advanced && server.open_connections() == 0) {
        if (++advanced < sm::kMaxTranscriptAttempts && !test_support::advance_clock_when_armed()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto result = transcribe(server);
  done = true;
  advancer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "audio processing error: Speechmatics transcription did not finish before the polling limit");
  ASSERT_EQ(asked.size(), sm::kMaxTranscriptAttempts);
  EXPECT_EQ(job_checks, sm::kMaxTranscriptAttempts);
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i] - asked[i - 1], 2s) << i;
}

}  // namespace
