// Gladia's file transcription: the job request, the upload's name and type, and the whole flow
// against an HTTP fake with its polls on the paused clock.
#include "tessarin-client/adapter/gladia/batch_transcribe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "async/runtime.hpp"
#include "adapter_fixture.hpp"
#include "async/testing.hpp"
#include "form_parts.hpp"
#include "job_fake.hpp"
#include "tessarin-client/endpoints.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace gb = tessarin_client::gladia::batch;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using tessarin_client::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kDone =
    R"({"status":"done","result":{"metadata":{"audio_duration":4.5},"transcription":{"full_transcript":"hi there",)"
    R"("utterances":[{"text":"hi","speaker":0,"words":[{"word":" hi","start":0.1,"end":0.4,"confidence":0.9}]},)"
    R"({"text":"there","speaker":1,"channel":1,"words":[{"word":"there","start":1,"end":1.5,"confidence":0.7}]}]}}})";

TEST(GladiaJobRequest, KeysInOrderAndOnlyWithAValue) {
  auto counted = listen_params(std::nullopt);
  counted.max_speakers = 4;
  auto all = listen_params("solaria-2", {"en-US", "jv"}, {"Anya", "k8s"});
  all.num_speakers = 2;
  all.min_speakers = 1;
  const std::pair<ti::ListenParams, std::string> cases[] = {
      {listen_params(std::nullopt), R"({"audio_url":"u","diarization":true,"name_consistency":true})"},
      {listen_params("auto"), R"({"audio_url":"u","model":"solaria-1","diarization":true,"name_consistency":true})"},
      {listen_params("cloud"), R"({"audio_url":"u","model":"solaria-1","diarization":true,"name_consistency":true})"},
      {listen_params(""), R"({"audio_url":"u","model":"","diarization":true,"name_consistency":true})"},
      {listen_params("Auto"), R"({"audio_url":"u","model":"Auto","diarization":true,"name_consistency":true})"},
      {counted, R"({"audio_url":"u","diarization":true,"diarization_config":{"max_speakers":4},"name_consistency":true})"},
      {all, R"({"audio_url":"u","model":"solaria-2","language_config":{"languages":["en","jw"],"code_switching":false},)"
            R"("diarization":true,"diarization_config":{"number_of_speakers":2,"min_speakers":1},)"
            R"("custom_vocabulary":["Anya","k8s"],"name_consistency":true})"},
  };
  for (const auto& [params, body] : cases) EXPECT_EQ(gb::gladia_job_request("u", params), body) << body;
}

TEST(GladiaUpload, TypeByExactExtensionAndTheJobIdAsOneSegment) {
  const std::pair<const char*, const char*> types[] = {
      {"meeting.WAV", "application/octet-stream"}, {"call.m4a", "audio/mp4"}, {"call.mp4", "application/octet-stream"},
      {"a.ogg", "audio/ogg"}, {"a.webm", "audio/webm"}, {"a.flac", "audio/flac"}, {"a.mp3", "audio/mpeg"},
      {"wav", "application/octet-stream"},
  };
  for (auto [name, type] : types) EXPECT_EQ(gb::gladia_audio_mime_type(name), type) << name;
  EXPECT_EQ(gb::gladia_poll_url(*tessarin_client::parse_url("https://h/v2?provider=gladia"), "a/b c").buffer(),
            "https://h/v2/pre-recorded/a%2Fb%20c?provider=gladia");
}

class GladiaFile : public ::testing::Test {
 protected:
  auto transcribe(const LoopbackHttpServer& server, std::filesystem::path file, ti::ListenParams params = {}) {
    return runtime_.block_on(gb::gladia_transcribe_file(server.url("/v2"), "gk", std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(GladiaFile, UploadJobOneProcessingPollThenDone) {
  async::testing::PausedClock paused;
  std::mutex mutex;
  std::vector<async::TimePoint> polled_at;
  std::atomic<std::size_t> polls = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.ends_with("/upload")) return FakeReply{.body = R"({"audio_url":"https://cdn/a1"})"};
    if (request.method == "POST") return FakeReply{.body = R"({"id":"job/7","extra":1})"};
    std::lock_guard lock(mutex);
    polled_at.push_back(async::Clock::global().now());
    ++polls;
    return FakeReply{.body = polls == 1 ? std::string(R"({"status":"processing"})") : std::string(kDone)};
  });
  std::atomic<bool> done = false;
  auto moving = poll_wait_advancer(server, polls, 1, done);
  auto result = transcribe(server, dir_.write_file("call.m4a", "AUDIO"), listen_params("auto", {"de"}));
  done = true;
  moving.join();
  ASSERT_TRUE(result) << result.error().to_string();

  EXPECT_EQ(request_targets(server), (std::vector<std::string>{"POST /v2/upload", "POST /v2/pre-recorded",
                                                       "GET /v2/pre-recorded/job%2F7", "GET /v2/pre-recorded/job%2F7"}));
  const auto requests = server.requests();
  for (const auto& r : requests) EXPECT_EQ(r.header("x-gladia-key"), "gk") << r.target;
  EXPECT_EQ(form_parts(requests[0]), (std::vector<std::string>{"audio=call.m4a|AUDIO"}));
  EXPECT_NE(requests[0].body.find("Content-Type: audio/mp4"), std::string::npos);
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  std::size_t content_types = 0;
  for (const auto& [name, value] : requests[1].headers) content_types += name == "Content-Type" || name == "content-type";
  EXPECT_EQ(content_types, 1u);
  EXPECT_EQ(requests[1].body,
            R"({"audio_url":"https://cdn/a1","model":"solaria-1","language_config":{"languages":["de"],)"
            R"("code_switching":false},"diarization":true,"name_consistency":true})");
  ASSERT_EQ(polled_at.size(), 2u);
  EXPECT_EQ(polled_at[1] - polled_at[0], 3s);

  const auto& alternative = result->results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "hi there");
  ASSERT_EQ(alternative.words.size(), 2u);
  EXPECT_EQ(alternative.words[0].word, "hi");
  EXPECT_EQ(alternative.words[0].speaker, 0u);
  EXPECT_EQ(alternative.words[1].speaker, 1u);
  EXPECT_EQ(alternative.words[1].channel, 1);
  EXPECT_DOUBLE_EQ(alternative.confidence, 0.8);
  EXPECT_EQ(result->metadata.dump(), R"({"audio_duration":4.5})");
}

TEST_F(GladiaFile, FailuresEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;  // upload, job, polls
    std::size_t requests;
    std::string error;
  };
  const FakeReply upload{.body = R"({"audio_url":"u"})"};
  const FakeReply job{.body = R"({"id":"j"})"};
  const Case cases[] = {
      {"a refused upload", {{.status = 413, .body = "too big"}}, 1, "unexpected response status 413"},
      {"an upload reply without audio_url", {{.body = "{}"}}, 1, "error decoding response body: missing field `audio_url`"},
      {"a job reply without id", {upload, {.body = R"({"id":null})"}}, 2, "error decoding response body: invalid type: null"},
      {"a 404 poll", {upload, job, {.status = 404, .body = "gone"}}, 3, "unexpected response status 404 Not Found: gone"},
      {"a refused poll, its body cut", {upload, job, {.status = 500, .body = std::string(70000, 'e')}}, 3,
       "unexpected response status 500 Internal Server Error: " + std::string(65536, 'e') + "\n[response body truncated]"},
      {"an error without code", {upload, job, {.body = R"({"status":"error"})"}}, 3,
       "provider failure: transcription failed: unknown error"},
      {"an error with a code", {upload, job, {.body = R"({"status":"error","error_code":" X "})"}}, 3,
       "provider failure: transcription failed:  X "},
      {"a numeric error code", {upload, job, {.body = R"({"status":"error","error_code":500})"}}, 3,
       "error decoding response body: invalid type: integer `500`"},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::size_t next = 0;
    LoopbackHttpServer server({}, [&](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      return next < c.replies.size() ? c.replies[next++] : FakeReply{.status = 599};
    });
    auto result = transcribe(server, dir_.write_file("a.wav", "RIFF"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

TEST_F(GladiaFile, StartFailuresSendNothingAndANonUtf8NameUploadsAsAudioWav) {
  std::atomic<std::size_t> polls = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.ends_with("/upload")) return FakeReply{.body = R"({"audio_url":"u"})"};
    if (request.method == "POST") return FakeReply{.body = R"({"id":"j"})"};
    ++polls;
    return FakeReply{.body = std::string(kDone)};
  });
  auto bad_base = runtime_.block_on(gb::gladia_transcribe_file("not a url", "gk", {}, dir_.write_file("b.wav", "RIFF")));
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().to_string(), "audio processing error: invalid_api_base");
  auto missing = transcribe(server, dir_.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("audio processing error: failed to open file: "))
      << missing.error().to_string();
  EXPECT_TRUE(server.requests().empty());

  auto odd = transcribe(server, dir_.write_file("\xff\xfe.ogg", "OGG"));
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(form_parts(server.requests().at(0)), (std::vector<std::string>{"audio=audio.wav|OGG"}));
  EXPECT_NE(server.requests().at(0).body.find("Content-Type: audio/ogg"), std::string::npos);
}

// Every poll unfinished: exactly 300 GETs 3 s apart, the last followed by one more wait, then the
// time-out.
TEST_F(GladiaFile, ThreeHundredUnfinishedPollsThenTheTimeout) {
  async::testing::PausedClock paused;
  std::mutex mutex;
  std::vector<async::TimePoint> polled_at;
  std::atomic<std::size_t> polls = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.ends_with("/upload")) return FakeReply{.body = R"({"audio_url":"u"})"};
    if (request.method == "POST") return FakeReply{.body = R"({"id":"j"})"};
    std::lock_guard lock(mutex);
    polled_at.push_back(async::Clock::global().now());
    ++polls;
    return FakeReply{.body = polls % 2 ? R"({"status":"queued"})" : R"({"status":"Done"})"};
  });
  std::atomic<bool> done = false;
  auto moving = poll_wait_advancer(server, polls, 300, done);
  const auto started = async::Clock::global().now();
  auto result = transcribe(server, dir_.write_file("a.wav", "RIFF"));
  const auto ended = async::Clock::global().now();
  done = true;
  moving.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "provider failure: transcription timed out");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(polls, 300u);
  for (std::size_t i = 1; i < polled_at.size(); ++i) ASSERT_EQ(polled_at[i] - polled_at[i - 1], 3s) << i;
  EXPECT_EQ(ended - started, 900s);
}

}  // namespace
