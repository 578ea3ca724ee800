// Rev AI's file transcription: the transcript's reader and mapping, the job options, and the whole
// flow against an HTTP fake with its status polls on the paused clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "form_parts.hpp"
#include "job_fake.hpp"
#include "message_outcome.hpp"
#include "tessarin-client/adapter/revai/batch_records.hpp"
#include "tessarin-client/adapter/revai/batch_transcribe.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace rev = tessarin_client::revai;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using tessarin_client::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kTranscript =
    R"({"monologues":[{"speaker":1,"elements":[{"type":"text","value":"Hello","ts":0.5,"end_ts":0.9,"confidence":0.8},)"
    R"({"type":"punct","value":","},{"type":"punct","value":" "},{"type":"text","value":"world","ts":1,"end_ts":1.4}]}]})";

TEST(RevTranscriptReader, RecordsAsDeclared) {
  const FrameCase cases[] = {
      {"{}", R"({"monologues":[]})"},
      {R"({"monologues":[{"speaker":null,"elements":[],"x":[1,{"y":2}]}]} )", R"({"monologues":[{"speaker":null,"elements":[]}]})"},
      {R"([[[3,[["text"]]]]])",
       R"({"monologues":[{"speaker":3,"elements":[{"type":"text","value":"","ts":null,"end_ts":null,"confidence":null}]}]})"},
      {R"({"monologues":[{"elements":[{"type":"text","value":"a","ts":1,"confidence":null}]}]})",
       R"({"monologues":[{"speaker":null,"elements":[{"type":"text","value":"a","ts":1.0,"end_ts":null,"confidence":null}]}]})"},
      {R"({"monologues":[{"elements":[{"value":"a"}]}]})", "error: missing field `type` at line 1 column 41"},
      {R"({"monologues":[{"elements":[[]]}]})", "error: invalid length 0, expected struct RevElement with 5 elements at line 1 column 30"},
      {R"({"monologues":[{"speaker":1.5}]})", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 29"},
      {R"({"monologues":[{"speaker":-1}]})", "error: invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"monologues":null})", "error: invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"monologues":[{"elements":null}]})", "error: invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"monologues":[],"monologues":[]})", "error: duplicate field `monologues` at line 1 column 29"},
      {R"({"monologues":[[1,[],3]]})", "error: trailing characters at line 1 column 22"},
      {R"({} x)", "error: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(rev::revai_parse_transcript(c.frame)), c.expected) << c.frame;
}

TEST(RevTranscriptMapping, WordsFromTextElementsAndTheJoinedTrimmedText) {
  auto response = rev::revai_to_batch_response(*rev::revai_parse_transcript(kTranscript));
  EXPECT_EQ(response.metadata.dump(), R"({"provider":"revai"})");
  ASSERT_EQ(response.results.channels.size(), 1u);
  const auto& alternative = response.results.channels[0].alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "Hello, world");
  EXPECT_EQ(alternative.confidence, 1.0);
  ASSERT_EQ(alternative.words.size(), 2u);
  EXPECT_EQ(alternative.words[0].word, "Hello");
  EXPECT_EQ(alternative.words[0].punctuated_word, "Hello");
  EXPECT_EQ(alternative.words[0].confidence, 0.8);
  EXPECT_EQ(alternative.words[0].start, 0.5);
  EXPECT_EQ(alternative.words[1].confidence, 1.0);
  EXPECT_EQ(alternative.words[1].speaker, 1u);
  EXPECT_EQ(alternative.words[1].channel, 0);

  // Outer white space goes, inner stays; missing times are 0.0; two runs of one speaker stay two.
  auto spaced = rev::revai_to_batch_response(*rev::revai_parse_transcript(
      R"({"monologues":[{"elements":[{"type":"punct","value":" \u00a0"},{"type":"text","value":"a"}]},)"
      R"({"elements":[{"type":"text","value":"b","confidence":null},{"type":"punct","value":"."},{"type":"punct","value":" "}]},)"
      R"({"speaker":0,"elements":[{"type":"Text","value":"c"},{"type":"text"}]}]})"));
  const auto& words = spaced.results.channels[0].alternatives.at(0).words;
  EXPECT_EQ(spaced.results.channels[0].alternatives[0].transcript, "ab. c");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].speaker, std::nullopt);
  EXPECT_EQ(words[1].word, "b");
  EXPECT_EQ(words[1].start, 0.0);
  EXPECT_EQ(words[1].end, 0.0);
  EXPECT_EQ(words[1].confidence, 1.0);
  EXPECT_EQ(words[2].word, "");
  EXPECT_EQ(words[2].speaker, 0u);

  auto empty = rev::revai_to_batch_response({});
  EXPECT_EQ(empty.results.channels.at(0).alternatives.at(0).transcript, "");
  EXPECT_TRUE(empty.results.channels[0].alternatives[0].words.empty());
}

TEST(RevJobRequest, OptionsSortedAndTheJobsUrl) {
  const std::pair<ti::ListenParams, std::optional<std::string>> cases[] = {
      {listen_params(std::nullopt), std::nullopt},
      {listen_params(std::nullopt, {}, {"k8s"}), R"({"custom_vocabularies":[{"phrases":["k8s"]}]})"},
      {listen_params(std::nullopt, {"pt-BR"}), R"({"language":"pt-br"})"},
      {listen_params(std::nullopt, {"zh-Hant-TW", "en"}), R"({"language":"zh-hant-tw"})"},
      {listen_params(std::nullopt, {"en-US", "de"}, {"kubernetes", "Anya"}),
       R"({"custom_vocabularies":[{"phrases":["kubernetes","Anya"]}],"language":"en-us"})"},
  };
  for (const auto& [params, options] : cases) EXPECT_EQ(rev::revai_job_options(params), options);

  const std::pair<const char*, const char*> urls[] = {
      {"", "https://api.rev.ai/speechtotext/v1/jobs"},
      {"https://eu.rev.example/speechtotext/v1/jobs", "https://eu.rev.example/speechtotext/v1/jobs"},
      {"https://eu.rev.example/speechtotext/v1/", "https://eu.rev.example/speechtotext/v1/jobs"},
      {"http://127.0.0.1:9/stt?provider=revai", "http://127.0.0.1:9/stt/jobs?provider=revai"},
  };
  for (auto [base, url] : urls) EXPECT_EQ(*rev::revai_jobs_url(base), url) << base;
  EXPECT_EQ(rev::revai_jobs_url("nope").error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
}

class RevAiFile : public ::testing::Test {
 protected:
  auto transcribe(const LoopbackHttpServer& server, std::filesystem::path file, ti::ListenParams params = {}) {
    return runtime_.block_on(rev::revai_transcribe_file(server.url("/speechtotext/v1"), "rk", std::move(params), file));
  }
  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("call.mp3", "ID3");
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(RevAiFile, SubmitPollsUntilTranscribedThenTheTranscript) {
  async::testing::PausedClock paused;
  std::mutex mutex;
  std::vector<async::TimePoint> polled_at;
  std::atomic<std::size_t> polls = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.method == "POST") return FakeReply{.body = R"({"id":"r/1","status":"in_progress"})"};
    if (request.target.ends_with("/transcript")) return FakeReply{.body = std::string(kTranscript)};
    std::lock_guard lock(mutex);
    polled_at.push_back(async::Clock::global().now());
    const char* states[] = {R"({"id":"r/1","status":"Transcribed"})", R"({"id":"r/1"})",
                            R"({"id":"r/1","status":"transcribed","failure":"ignored"})"};
    return FakeReply{.body = states[polls++]};
  });
  std::atomic<bool> done = false;
  auto moving = poll_wait_advancer(server, polls, 2, done);
  auto result = transcribe(server, audio_, listen_params(std::nullopt, {"en-US"}, {"Anya"}));
  done = true;
  moving.join();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "Hello, world");

  EXPECT_EQ(request_targets(server), (std::vector<std::string>{
                                 "POST /speechtotext/v1/jobs", "GET /speechtotext/v1/jobs/r%2F1",
                                 "GET /speechtotext/v1/jobs/r%2F1", "GET /speechtotext/v1/jobs/r%2F1",
                                 "GET /speechtotext/v1/jobs/r%2F1/transcript"}));
  const auto requests = server.requests();
  for (const auto& r : requests) EXPECT_EQ(r.header("authorization"), "Bearer rk") << r.target;
  EXPECT_EQ(form_parts(requests[0]),
            (std::vector<std::string>{"media=call.mp3|ID3",
                                      R"(options={"custom_vocabularies":[{"phrases":["Anya"]}],"language":"en-us"})"}));
  EXPECT_NE(requests[0].body.find("Content-Type: audio/mpeg"), std::string::npos);
  EXPECT_EQ(requests[1].header("accept"), "*/*");
  std::vector<std::string> accepts;
  for (const auto& [name, value] : requests[4].headers) {
    if (name == "Accept" || name == "accept") accepts.push_back(value);
  }
  EXPECT_EQ(accepts, std::vector<std::string>{"application/vnd.rev.transcript.v1.0+json"});
  ASSERT_EQ(polled_at.size(), 3u);
  EXPECT_EQ(polled_at[1] - polled_at[0], 2s);
  EXPECT_EQ(polled_at[2] - polled_at[1], 2s);
}

TEST_F(RevAiFile, FailuresEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;  // submit, statuses, transcript
    std::size_t requests;
    std::string error;
  };
  const FakeReply submitted{.body = R"({"id":"j"})"};
  const FakeReply transcribed{.body = R"({"id":"j","status":"transcribed"})"};
  const Case cases[] = {
      {"a refused submit", {{.status = 401, .body = "no key"}}, 1, "unexpected response status 401 Unauthorized: no key"},
      {"a submit reply without id", {{.body = R"({"status":"in_progress"})"}}, 1,
       "error decoding response body: missing field `id`"},
      {"failed with its text", {submitted, {.body = R"({"id":"j","status":"failed","failure":"bad audio"})"}}, 2,
       "audio processing error: bad audio"},
      {"failed with an empty text", {submitted, {.body = R"({"id":"j","status":"failed","failure":""})"}}, 2,
       "audio processing error: "},
      {"failed without a text", {submitted, {.body = R"({"id":"j","status":"failed","failure":null})"}}, 2,
       "audio processing error: Rev AI transcription failed"},
      {"failure_detail", {submitted, {.body = R"({"id":"j","status":"failed","failure_detail":"too long"})"}}, 2,
       "audio processing error: too long"},
      {"a status reply without id", {submitted, {.body = R"({"status":"transcribed"})"}}, 2,
       "error decoding response body: missing field `id`"},
      {"a transcript with trailing bytes", {submitted, transcribed, {.body = "{} ]"}}, 3,
       "error decoding response body: trailing characters"},
      {"a refused transcript", {submitted, transcribed, {.status = 404, .body = "none"}}, 3,
       "unexpected response status 404 Not Found: none"},
      {"a refused status request, its body cut", {submitted, {.status = 503, .body = std::string(70000, 'e')}}, 2,
       "unexpected response status 503 Service Unavailable: " + std::string(65536, 'e') + "\n[response body truncated]"},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::size_t next = 0;
    LoopbackHttpServer server({}, [&](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      return next < c.replies.size() ? c.replies[next++] : FakeReply{.status = 599};
    });
    auto result = transcribe(server, audio_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << c.name << ": " << result.error().to_string();
    if (std::string_view(c.name).starts_with("failed with an empty")) {
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }

  LoopbackHttpServer unused({}, [](const RecordedRequest&) { return FakeReply{}; });
  auto missing = transcribe(unused, dir_.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("audio processing error: failed to open file: "));
  EXPECT_TRUE(unused.requests().empty());
}

// 450 status requests 2 s apart: transcribed on the last one still fetches the transcript; never
// transcribed ends after the 450th request's wait with the limit.
TEST_F(RevAiFile, FourHundredFiftyStatusRequestsAtMost) {
  for (const bool last_transcribed : {true, false}) {
    async::testing::PausedClock paused;
    std::atomic<std::size_t> polls = 0;
    LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
      if (request.method == "POST") return FakeReply{.body = R"({"id":"j"})"};
      if (request.target.ends_with("/transcript")) return FakeReply{.body = std::string(kTranscript)};
      const bool finished = ++polls == rev::kMaxStatusRequests && last_transcribed;
      return FakeReply{.body = finished ? R"({"id":"j","status":"transcribed"})" : R"({"id":"j","status":"in_progress"})"};
    });
    std::atomic<bool> done = false;
    auto moving = poll_wait_advancer(server, polls, last_transcribed ? rev::kMaxStatusRequests - 1 : rev::kMaxStatusRequests, done);
    const auto started = async::Clock::global().now();
    auto result = transcribe(server, audio_);
    const auto took = async::Clock::global().now() - started;
    done = true;
    moving.join();
    EXPECT_EQ(polls, rev::kMaxStatusRequests);
    if (last_transcribed) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(server.requests().back().target, "/speechtotext/v1/jobs/j/transcript");
      EXPECT_EQ(took, 898s);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(),
                "audio processing error: Rev AI transcription did not finish before the polling limit");
      EXPECT_EQ(server.requests().size(), 1 + rev::kMaxStatusRequests);
      EXPECT_EQ(took, 900s);
    }
  }
}

}  // namespace
