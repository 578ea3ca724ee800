#include "soniox/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kTranscript =
    R"({"text":"Hi there","tokens":[{"text":"Hi","start_ms":0,"end_ms":200},{"text":" there","start_ms":300,"end_ms":600}]})";

// A Soniox stand-in: answers per route, the status route from a script (the last entry repeats).
struct FakeSoniox {
  std::map<std::string, FakeReply> routes;
  std::vector<std::string> statuses = {"queued", "processing", "completed"};
  std::size_t polls = 0;
  std::mutex mutex;

  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    const std::string key = r.method + " " + r.target;
    if (auto it = routes.find(key); it != routes.end()) return it->second;
    if (key == "GET /v1/transcriptions/t1") {
      const auto& status = statuses.at(std::min(polls++, statuses.size() - 1));
      return FakeReply{.body = R"({"status":")" + status + R"("})"};
    }
    if (key == "POST /v1/files") return FakeReply{.body = R"({"id":"f1"})"};
    if (key == "POST /v1/transcriptions") return FakeReply{.body = R"({"id":"t1","status":"queued"})"};
    if (key == "GET /v1/transcriptions/t1/transcript") return FakeReply{.body = std::string(kTranscript)};
    if (r.method == "DELETE") return FakeReply{.status = 204};
    return FakeReply{.status = 404, .body = "no route"};
  }
};

class SonioxClient : public ::testing::Test {
 protected:
  void SetUp() override {
    soniox::set_api_base(server_.url());
    previous_ = base::log::set_subscriber(capture_);
  }
  void TearDown() override {
    base::log::set_subscriber(previous_);
    soniox::set_api_base("https://api.soniox.com");
  }
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  auto transcribe(std::filesystem::path file) {
    return async::testing::run_paused(soniox::soniox_transcribe_file(std::move(file), "key", {}));
  }

  FakeSoniox fake_;
  LoopbackHttpServer server_{{}, [this](const RecordedRequest& r) { return fake_.answer(r); }};
  test_support::TempDir dir_;
  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

TEST(SonioxCreateBody, CarriesHintsAndTermsOnlyWhenGiven) {
  tessarin_interface::ListenParams params;
  params.model = "live-model";
  EXPECT_EQ(soniox::create_transcription_body(params, "f1"),
            R"({"enable_language_identification":true,"enable_speaker_diarization":true,"file_id":"f1","model":"stt-async-v5"})");
  for (auto l : {"en", "de", "en"}) params.languages.push_back(*tessarin_interface::parse_language(l));
  params.keywords = {"Brevanto", "Corvane"};
  EXPECT_EQ(soniox::create_transcription_body(params, "f1"),
            R"({"context":{"terms":["Brevanto","Corvane"]},"enable_language_identification":true,)"
            R"("enable_speaker_diarization":true,"file_id":"f1","language_hints":["en","de","en"],"model":"stt-async-v5"})");
}

TEST_F(SonioxClient, UploadsPollsReadsAndDeletesEverything) {
  const auto start = async::Clock::global().now();
  auto result = async::testing::run_paused([](std::filesystem::path file) -> async::Task<
                                                                                  std::expected<tessarin_interface::BatchResponse,
                                                                                                soniox::SttClientError>> {
    const auto begin = async::Clock::global().now();
    auto outcome = co_await soniox::soniox_transcribe_file(file, "key", {});
    EXPECT_EQ(async::Clock::global().now() - begin, 4s);  // two 2 s waits between the polls
    co_return outcome;
  }(dir_.write_file("take.mp3", "ID3-audio")));
  (void)start;
  ASSERT_TRUE(result) << result.error().to_string();
  const auto& words = result->results.channels.at(0).alternatives.at(0).words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].word, "there");
  EXPECT_EQ(words[1].channel, 2);
  EXPECT_EQ(routes(), (std::vector<std::string>{"POST /v1/files", "POST /v1/transcriptions", "GET /v1/transcriptions/t1",
                                                "GET /v1/transcriptions/t1", "GET /v1/transcriptions/t1",
                                                "GET /v1/transcriptions/t1/transcript", "DELETE /v1/transcriptions/t1",
                                                "DELETE /v1/files/f1"}));
  for (const auto& r : server_.requests()) EXPECT_EQ(r.header("authorization"), "Bearer key");
  const auto upload = server_.requests().at(0);
  EXPECT_NE(upload.body.find("name=\"file\"; filename=\"take.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\nID3-audio\r\n"),
            std::string::npos);
  EXPECT_EQ(upload.header("content-length"), std::to_string(upload.body.size()));
  EXPECT_TRUE(capture_->contains("soniox_transcription_completed"));
}

TEST_F(SonioxClient, ReportsFailuresAndStillCleansUp) {
  struct Case {
    const char* name;
    std::map<std::string, FakeReply> routes;
    std::vector<std::string> statuses;
    std::string error;
    bool retryable;
    std::vector<std::string> deletes;
  };
  const std::vector<std::string> both = {"DELETE /v1/transcriptions/t1", "DELETE /v1/files/f1"};
  const std::vector<std::string> file_only = {"DELETE /v1/files/f1"};
  const Case cases[] = {
      {"create refused", {{"POST /v1/transcriptions", {.status = 404, .body = "nope"}}}, {"completed"},
       "provider failure: 404 - nope", false, file_only},
      {"refusal echoing the key", {{"POST /v1/transcriptions", {.status = 401, .body = "token key refused"}}},
       {"completed"}, "provider failure: 401 - token [redacted] refused", false, file_only},
      {"empty id", {{"POST /v1/transcriptions", {.body = R"({"id":""})"}}}, {"completed"},
       "provider failure: missing transcription id", false, file_only},
      {"no id", {{"POST /v1/transcriptions", {.body = "{}"}}}, {"completed"},
       "provider failure: failed to parse response: missing field `id` at line 1 column 2", false, file_only},
      {"job error", {}, {"error"}, "provider failure: transcription failed: unknown error", false, both},
      {"odd status", {}, {"Completed"}, "provider failure: unexpected transcription status: Completed", false, both},
      {"poll rate limited", {{"GET /v1/transcriptions/t1", {.status = 429, .body = "later"}}}, {},
       "provider failure: poll transcription: 429 - later", true, both},
      {"transcript broken", {{"GET /v1/transcriptions/t1/transcript", {.body = R"({"tokens":[]})"}}}, {"completed"},
       "provider failure: failed to parse transcript response: missing field `text` at line 1 column 13", false, both},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(fake_.mutex);
      fake_.routes = c.routes;
      fake_.polls = 0;
      if (!c.statuses.empty()) fake_.statuses = c.statuses;
    }
    const auto before = server_.requests().size();
    auto result = transcribe(dir_.write_file("a.wav", "x"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    EXPECT_EQ(result.error().retryable, c.retryable) << c.name;
    std::vector<std::string> deletes;
    const auto all = routes();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].starts_with("DELETE")) deletes.push_back(all[i]);
    }
    EXPECT_EQ(deletes, c.deletes) << c.name;
  }
}

TEST_F(SonioxClient, UploadFailuresStopBeforeTheJob) {
  const std::pair<FakeReply, std::string> cases[] = {
      {{.status = 429, .body = "slow"}, "unexpected response status 429 Too Many Requests: slow"},
      {{.status = 500, .body = std::string(70000, 'x')}, "unexpected response status 500 Internal Server Error: "},
      {{.body = R"({"name":"a"})"}, "error decoding response body: missing field `id`"},
  };
  for (const auto& [reply, error] : cases) {
    fake_.routes = {{"POST /v1/files", reply}};
    const auto before = server_.requests().size();
    auto result = transcribe(dir_.write_file("a.wav", "x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind(error, 0), 0u) << result.error().to_string().substr(0, 120);
    EXPECT_EQ(server_.requests().size(), before + 1);
  }
  EXPECT_EQ(transcribe(dir_.path() / "missing.wav").error().to_string(),
            "audio processing error: failed to open file: No such file or directory");
}

TEST_F(SonioxClient, AFailedDeletionIsOnlyLogged) {
  fake_.routes = {{"DELETE /v1/transcriptions/t1", {.status = 500, .body = "oops"}},
                  {"DELETE /v1/files/f1", {.status = 404}}};
  auto result = transcribe(dir_.write_file("a.wav", "x"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(capture_->contains("failed_to_delete_soniox_transcription"));
  EXPECT_TRUE(capture_->contains("failed_to_delete_soniox_file"));
}

TEST_F(SonioxClient, ACancelledTranscriptionDeletesWhatItLeftAtTheProvider) {
  fake_.statuses = {"processing"};
  auto polls = [this] {
    std::lock_guard lock(fake_.mutex);
    return fake_.polls;
  };
  auto both_deleted = [this] {
    const auto all = routes();
    return all.size() >= 2 && all.back() == "DELETE /v1/files/f1";
  };
  // The stand-in answers on its own thread while the paused clock runs ahead whenever nothing is ready,
  // so each step waits on the blocking pool, which holds the clock still, until the server has seen what
  // the step waits for: the client's timers (the poll's interval, the clean-up's limit) then fire only as
  // the requests in flight allow, however slow the machine.
  const auto until = [](auto seen) {
    return async::run_blocking([seen] {
      for (int i = 0; i < 3000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  };
  async::testing::run_paused([](auto polls, auto both_deleted, auto until, std::filesystem::path file) -> async::Task<void> {
    auto job = async::spawn(soniox::soniox_transcribe_file(file, "key", {}));
    for (int i = 0; i < 100 && polls() < 2; ++i) {
      const auto polled = polls();
      co_await until([&] { return polls() > polled; });
      if (polls() < 2) co_await async::sleep(soniox::kPollInterval);
    }
    job.cancel();
    (void)co_await job.join();
    co_await until(both_deleted);
  }(polls, both_deleted, until, dir_.write_file("a.wav", "x")));
  auto all = routes();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"DELETE /v1/transcriptions/t1", "DELETE /v1/files/f1"}));
}

}  // namespace
