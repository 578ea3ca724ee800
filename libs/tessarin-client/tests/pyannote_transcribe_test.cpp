// pyannote's file transcription: the request pieces, and the whole flow against an HTTP fake (upload
// location, the presigned PUT back to the fake, the job, its polls on the paused clock).
#include "tessarin-client/adapter/pyannote/batch_transcribe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/loopback_ws.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace py = tessarin_client::pyannote;
namespace tc = tessarin_client;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// ---- request pieces ----

TEST(PyannoteRequests, BaseUrl) {
  EXPECT_EQ(py::pyannote_api_base("")->buffer(), "https://api.pyannote.ai/v1");
  EXPECT_EQ(py::pyannote_api_base("https://eu.example.com/v1")->buffer(), "https://eu.example.com/v1");
  EXPECT_EQ(py::pyannote_api_base("http://127.0.0.1:9/stt?provider=pyannote")->buffer(),
            "http://127.0.0.1:9/stt/v1?provider=pyannote");
  EXPECT_EQ(py::pyannote_api_base("not a url").error().to_string(), "audio processing error: invalid_api_base");
}

TEST(PyannoteRequests, MediaKeyPidMillisecondsRandomPartAndName) {
  const std::regex shape(R"(media://tessarin/(\d+)-(\d+)-([0-9a-f]{32})-(.*))");
  const std::pair<std::filesystem::path, std::string> names[] = {
      {"/rec/meeting one.wav", "meeting one.wav"}, {"/rec/", "audio.wav"}, {"/rec/\xff.wav", "audio.wav"},
      {"notes%20é.m4a", "notes%20é.m4a"},
  };
  for (const auto& [path, name] : names) {
    const auto key = py::pyannote_media_url(path);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(key, m, shape)) << key;
    EXPECT_EQ(m[1], std::to_string(::getpid()));
    EXPECT_EQ(m[4], name);
  }
  // Two files of the same name in the same millisecond (four batch runs may run at once) still get
  // keys of their own: one job never diarizes another's audio.
  std::smatch first;
  std::smatch second;
  std::string a;
  std::string b;
  for (int tries = 0; tries < 1000; ++tries) {
    a = py::pyannote_media_url("/x/rec.wav");
    b = py::pyannote_media_url("/y/rec.wav");
    ASSERT_TRUE(std::regex_match(a, first, shape) && std::regex_match(b, second, shape));
    if (first[2] == second[2]) break;
  }
  ASSERT_EQ(first[2], second[2]) << "no two keys in one millisecond";
  EXPECT_NE(a, b);
}

TEST(PyannoteRequests, DiarizeBodyModelAndSpeakerCounts) {
  using Query = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::uint32_t> num, min, max;
    std::optional<Query> query;
    std::string tail;  // after the transcription config
  };
  const Case cases[] = {
      {"nothing", std::nullopt, {}, {}, {}, {}, ""},
      {"whisper", "faster-whisper-large-v3-turbo", {}, {}, {}, {}, ""},
      {"max from the query", "FASTER-WHISPER-LARGE-V3-TURBO", {}, {}, {}, Query{{"pyannote_max_speakers", "4"}},
       R"(,"maxSpeakers":4)"},
      {"plus sign", "parakeet-tdt-0.6b-v3", {}, {}, {}, Query{{"pyannote_min_speakers", "+2"}}, R"(,"minSpeakers":2)"},
      {"explicit wins", std::nullopt, {}, 1, 5, Query{{"pyannote_max_speakers", "4"}, {"pyannote_min_speakers", "3"}},
       R"(,"maxSpeakers":5,"minSpeakers":1)"},
      {"num only explicit", std::nullopt, 3, {}, {}, Query{{"pyannote_num_speakers", "4"}}, R"(,"numSpeakers":3)"},
      {"no num from the query", std::nullopt, {}, {}, {}, Query{{"pyannote_num_speakers", "4"}}, ""},
  };
  for (const auto& c : cases) {
    ti::ListenParams params;
    params.model = c.model;
    params.num_speakers = c.num;
    params.min_speakers = c.min;
    params.max_speakers = c.max;
    params.custom_query = c.query;
    const std::string whisper = c.model == "faster-whisper-large-v3-turbo" ? "faster-whisper-large-v3-turbo"
                                                                            : "parakeet-tdt-0.6b-v3";
    EXPECT_EQ(json::to_text(py::pyannote_diarize_request("media://k", params)),
              R"({"url":"media://k","model":"precision-2","transcription":true,"transcriptionConfig":{"model":")" +
                  whisper + "\"}" + c.tail + "}")
        << c.name;
  }
  for (std::string bad : {"four", "-1", "", "4294967296", "+", " 4"}) {
    ti::ListenParams params;
    params.custom_query = Query{{"pyannote_max_speakers", bad}};
    EXPECT_FALSE(py::pyannote_diarize_request("k", params).max_speakers) << bad;
  }
}

TEST(PyannoteRequests, UploadLocationsStatusesAndFailureTexts) {
  for (auto ok : {"https://bucket.example/put?sig=a%2Fb", "http://127.0.0.1:9/u", "http://localhost/u", "http://[::1]/u"})
    EXPECT_EQ(py::pyannote_upload_location(ok).value_or("refused"), ok);
  for (auto refused : {"http://example.com/u", "http://127.0.0.1.example.com/u",
                        "http://user@127.0.0.1/u", "ftp://example.com/u", "/u", ""}) {
    auto location = py::pyannote_upload_location(refused);
    ASSERT_FALSE(location) << refused;
    EXPECT_EQ(location.error().to_string(), "provider failure: pyannote upload location is not an https URL");
  }
  const std::pair<std::uint16_t, bool> statuses[] = {{404, false}, {407, false}, {408, true}, {429, true}, {499, false},
                                                     {500, true},  {503, true},  {599, true}, {600, false}};
  for (auto [status, retryable] : statuses) EXPECT_EQ(py::is_retryable_status(status), retryable) << status;

  py::JobResponse job{"j", "failed", py::DiarizationJobOutput{}};
  EXPECT_EQ(py::pyannote_job_failure_message(job), "pyannote job failed");
  job.output->error = "";
  EXPECT_EQ(py::pyannote_job_failure_message(job), "");
  EXPECT_EQ(py::pyannote_job_failure_message({"j", "canceled", std::nullopt}), "pyannote job canceled");
  const auto config = py::pyannote_polling_config();
  EXPECT_EQ(config.interval, 2s);
  EXPECT_EQ(config.max_attempts, 300u);
}

// ---- the whole flow ----

constexpr std::string_view kSucceeded =
    R"({"jobId":"j/1","status":"succeeded","output":{"warning":"w","turnLevelTranscription":[{"speaker":"SPEAKER_00",)"
    R"("start":0.5,"end":1.5,"text":"Hi there."}],"wordLevelTranscription":[{"speaker":"SPEAKER_00","start":0.5,)"
    R"("end":0.8,"text":"Hi"},{"speaker":"SPEAKER_01","start":0.9,"end":1.5,"text":"there."}]}})";

// The provider's API under /api, with the upload location pointing back at the fake; `poll` answers
// the job checks (counted from 1).
class PyannoteFile : public tc::testing::LogCaptureTest {
 protected:
  using Poll = std::function<FakeReply(std::size_t)>;
  void serve(Poll poll, unsigned put_status = 200) {
    poll_ = std::move(poll);
    server_.emplace(LoopbackHttpServer::Options{}, [this, put_status](const RecordedRequest& r) -> FakeReply {
      if (r.target.ends_with("/media/input")) return {.body = R"({"url":")" + server_->url("/bucket/put?sig=a%2Fb") + "\"}"};
      if (r.method == "PUT") return {.status = put_status, .body = "expired"};
      if (r.target.ends_with("/diarize")) return {.body = R"({"jobId":"j/1","status":"created","warning":"soon"})"};
      std::lock_guard lock(mutex_);
      polls_.push_back(async::Clock::global().now());
      return poll_(polls_.size());
    });
  }
  auto transcribe(std::filesystem::path file, ti::ListenParams params = {}, std::optional<std::string> base = {}) {
    return runtime_.block_on(py::pyannote_transcribe_file(base.value_or(server_->url("/api")), "pk", std::move(params),
                                                          std::move(file)));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::size_t poll_count() {
    std::lock_guard lock(mutex_);
    return polls_.size();
  }

  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("rec.wav", std::string(3000, 'a'));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  std::mutex mutex_;
  std::vector<async::TimePoint> polls_;
  Poll poll_;
  std::optional<LoopbackHttpServer> server_;
};

TEST_F(PyannoteFile, UploadsToTheLocationWithoutTheKeyThenPollsTheJob) {
  async::testing::PausedClock paused;
  serve([](std::size_t n) -> FakeReply {
    if (n == 1) return {.body = R"({"jobId":"j/1","status":"running","output":null})"};
    return {.body = std::string(kSucceeded)};
  });
  std::atomic<bool> finished = false;
  std::thread advancer([&] {
    // After the first check's connection has closed, the only timer is the poller's wait.
    while (!finished && !(poll_count() == 1 && server_->open_connections() == 0)) std::this_thread::sleep_for(1ms);
    if (!finished) test_support::advance_clock_when_armed();
  });
  ti::ListenParams params;
  params.max_speakers = 3;
  auto result = transcribe(audio_, params);
  finished = true;
  advancer.join();
  ASSERT_TRUE(result) << result.error().to_string();

  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/media/input", "PUT /bucket/put?sig=a%2Fb",
                                                 "POST /api/v1/diarize", "GET /api/v1/jobs/j%2F1",
                                                 "GET /api/v1/jobs/j%2F1"}));
  const auto requests = server_->requests();
  for (std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(requests[i].header("authorization"), "Bearer pk") << i;
  const auto& put = requests[1];
  EXPECT_FALSE(put.header("authorization"));
  EXPECT_EQ(put.header("content-type"), "audio/wav");
  EXPECT_EQ(put.header("content-length"), "3000");
  EXPECT_EQ(put.body, std::string(3000, 'a'));
  const auto media = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_TRUE(media["url"].get<std::string>().ends_with("-rec.wav"));
  EXPECT_EQ(requests[2].body, R"({"url":")" + media["url"].get<std::string>() +
                                  R"(","model":"precision-2","transcription":true,)"
                                  R"("transcriptionConfig":{"model":"parakeet-tdt-0.6b-v3"},"maxSpeakers":3})");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(polls_.at(1) - polls_.at(0), 2s);
  }

  const auto& alt = result->results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alt.transcript, "Hi there.");
  ASSERT_EQ(alt.words.size(), 2u);
  EXPECT_EQ(alt.words[1].speaker, 1u);
  EXPECT_EQ(result->metadata["job_id"], "j/1");
  EXPECT_EQ(result->metadata["warning"], "w");

  std::size_t created = 0;
  for (const auto& e : capture_->events()) {
    if (e.name != "pyannote_job_created") continue;
    ++created;
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(base::log::format_value(e.fields[0].value), "created");
    EXPECT_EQ(base::log::format_value(e.fields[1].value), "true");
  }
  EXPECT_EQ(created, 1u);
}

TEST_F(PyannoteFile, FailuresEndTheCallAtTheirStep) {
  struct Case {
    const char* name;
    std::function<FakeReply(const RecordedRequest&)> answer;  // none: the default flow
    bool missing_file = false;
    std::size_t requests;  // sent in all
    std::string error;
    bool retryable = false;
    unsigned put_status = 200;
  };
  const std::string long_body(70000, 'x');
  const auto job = [](std::string body) { return [body](const RecordedRequest&) { return FakeReply{.body = body}; }; };
  const Case cases[] = {
      {"poll 503", [](const RecordedRequest&) { return FakeReply{.status = 503, .body = "busy"}; }, false, 4,
       "provider failure: pyannote job polling failed: busy", true},
      {"poll 404", [](const RecordedRequest&) { return FakeReply{.status = 404, .body = "no job"}; }, false, 4,
       "provider failure: pyannote job polling failed: no job", false},
      {"poll body cut", [&](const RecordedRequest&) { return FakeReply{.status = 500, .body = long_body}; }, false, 4,
       "provider failure: pyannote job polling failed: " + std::string(65536, 'x') + "\n[response body truncated]", true},
      {"failed with an empty error", job(R"({"jobId":"j","status":"failed","output":{"error":""}})"), false, 4,
       "provider failure: ", false},
      {"canceled without output", job(R"({"jobId":"j","status":"canceled"})"), false, 4,
       "provider failure: pyannote job canceled", false},
      {"unreadable job", job(R"({"jobId":"j","status":"running","output":true})"), false, 4,
       "error decoding response body: invalid type"},
      {"missing file", nullptr, true, 1, "audio processing error: failed to open file: No such file or directory"},
      {"upload refused", nullptr, false, 2, "unexpected response status 403 Forbidden: expired", false, 403},
  };
  for (const auto& c : cases) {
    auto answer = c.answer;
    serve([&](std::size_t) { return answer(RecordedRequest{}); }, c.put_status);
    auto result = transcribe(c.missing_file ? dir_.path() / "gone.wav" : audio_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << c.name << ": " << result.error().to_string().substr(0, 200);
    if (c.error == "provider failure: ") {
      EXPECT_EQ(result.error().message, "") << c.name;
    }
    EXPECT_EQ(result.error().retryable, c.retryable) << c.name;
    EXPECT_EQ(result.error().status.has_value(), c.put_status != 200) << c.name;
    EXPECT_EQ(server_->requests().size(), c.requests) << c.name;
    std::lock_guard lock(mutex_);
    polls_.clear();
  }
}

TEST_F(PyannoteFile, RefusalsBeforeTheUpload) {
  struct Case {
    const char* name;
    std::function<FakeReply(const RecordedRequest&)> media;
    std::string error;
    std::size_t requests;
  };
  const Case cases[] = {
      // The decoding error comes before the file is opened (the file is missing too).
      {"no url", [](const RecordedRequest&) { return FakeReply{.body = R"({"uri":"x"})"}; },
       "error decoding response body: missing field `url` at line 1 column 11", 1},
      {"refused", [](const RecordedRequest&) { return FakeReply{.status = 401, .body = "bad key"}; },
       "unexpected response status 401 Unauthorized: bad key", 1},
      {"plain http elsewhere", [](const RecordedRequest&) { return FakeReply{.body = R"({"url":"http://example.com/u"})"}; },
       "provider failure: pyannote upload location is not an https URL", 1},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server({}, c.media);
    auto result = runtime_.block_on(py::pyannote_transcribe_file(server.url(""), "pk", {}, dir_.path() / "gone.wav"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

// An empty base is the hosts table's pyannote base, used as it stands: no "v1" added.
TEST_F(PyannoteFile, EmptyBaseIsTheDefaultUnchanged) {
  serve([](std::size_t) { return FakeReply{.body = std::string(kSucceeded)}; });
  auto hosts = std::make_shared<tc::ProviderHosts>(*tc::provider_hosts());
  hosts->pyannote_api_base = server_->url("/root");
  const auto previous = tc::set_provider_hosts(hosts);
  auto result = transcribe(audio_, {}, "");
  tc::set_provider_hosts(previous);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /root/media/input", "PUT /bucket/put?sig=a%2Fb",
                                                 "POST /root/diarize", "GET /root/jobs/j%2F1"}));
}

// Every check pending (a status differing from "succeeded" only in letter case included): 300 checks
// 2 s apart, the last one's wait too, then the timeout; "succeeded" on the 300th check is a result.
TEST_F(PyannoteFile, ThreeHundredChecksTwoSecondsApartThenTheTimeout) {
  for (const bool last_succeeds : {false, true}) {
    async::testing::PausedClock paused;
    serve([last_succeeds](std::size_t n) -> FakeReply {
      if (last_succeeds && n == 300) return {.body = std::string(kSucceeded)};
      return {.body = R"({"jobId":"j/1","status":"Succeeded"})"};
    });
    std::atomic<bool> finished = false;
    std::thread advancer([&] {
      std::size_t advanced = 0;
      while (!finished) {
        if (poll_count() > advanced && server_->open_connections() == 0) {
          ++advanced;
          if (!(last_succeeds && advanced == 300) && !test_support::advance_clock_when_armed()) break;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    auto result = transcribe(audio_);
    const auto ended = async::Clock::global().now();
    finished = true;
    advancer.join();
    std::lock_guard lock(mutex_);
    ASSERT_EQ(polls_.size(), 300u) << last_succeeds;
    for (std::size_t i = 1; i < polls_.size(); ++i) ASSERT_EQ(polls_[i] - polls_[i - 1], 2s) << i;
    if (last_succeeds) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(ended, polls_.back());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), "provider failure: pyannote job timed out");
      EXPECT_TRUE(result.error().retryable);
      EXPECT_EQ(ended - polls_.back(), 2s);
    }
    polls_.clear();
  }
}

}  // namespace
