// The team backend client, the digest, the upload pass and its loop, against a loopback fake of the
// team backend and its object store.
#include "test_files.hpp"

#include <brevanto-upload-testing/fake_team.hpp>
#include <brevanto-upload/api_client.hpp>
#include <brevanto-upload/digest.hpp>
#include <brevanto-upload/marker.hpp>
#include <brevanto-upload/team_request.hpp>
#include <brevanto-upload/upload.hpp>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace brevanto_upload {
namespace {

namespace fs = std::filesystem;
using testing::FakeTeam;
using testing::md5_base64;
using testing::MemoryTokens;
using testing::set_mtime;
using testing::unix_ms_time;
using ::testing::ElementsAre;

const auto kNow = unix_ms_time(1'800'000'000'000);
constexpr const char* kA = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kB = "0a1b2c3d-0000-4000-8000-00000000000b";

struct Harness {
  test_support::TempDir dir;
  std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
  FakeTeam team;
  std::atomic<std::int64_t> now_ms{1'800'000'000'000};
  ConfigFile config_file{dir.path() / "brevanto.json", testing::memory_tokens(tokens)};
  std::shared_ptr<UploadWorker> worker;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};

  explicit Harness(bool enrolled = true, std::uint64_t last_heartbeat = 0) {
    if (enrolled) save({.api_url = team.url() + "//", .org_id = "org-1", .org_name = "Team One", .user_id = "user-1",
                        .user_name = "Ana", .device_token = "tok-1", .last_heartbeat_unix_ms = last_heartbeat});
    worker = upload_worker_new({dir.path() / "sessions", config_file, "1.2.3", team.url(),
                                [this] { return unix_ms_time(static_cast<std::uint64_t>(now_ms.load())); }});
  }
  void save(const Config& config) { ASSERT_TRUE(uploader_config_save(config_file, config)); }
  Config config() { return *uploader_config_load(config_file); }
  fs::path session_file(const char* session, const std::string& name, std::string_view content) {
    auto path = dir.write_file(fs::path("sessions") / session / name, content);
    set_mtime(path, kNow - std::chrono::hours(2));
    return path;
  }
  std::expected<void, ApiError> pass() { return runtime.block_on(upload_pass(worker)); }
  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
};

TEST(TeamApi, ClassifiesReplyStatuses) {
  struct Case {
    unsigned status;
    const char* body;
    ApiError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {401, "ignored", ApiError::Kind::Unauthorized, "device not authorized"},
      {404, "no such", ApiError::Kind::NotFound, "not found: no such"},
      {409, "", ApiError::Kind::Conflict, "conflict: "},
      {403, "nope", ApiError::Kind::Other, "403 Forbidden: nope"},
      {500, "boom", ApiError::Kind::Other, "500 Internal Server Error: boom"},
      {555, "", ApiError::Kind::Other, "555 <unknown status code>: "},
  };
  for (const auto& c : cases) {
    http::Response reply;
    reply.status = c.status;
    reply.body = c.body;
    auto sorted = api_send(reply);
    ASSERT_FALSE(sorted) << c.status;
    EXPECT_EQ(sorted.error().kind, c.kind) << c.status;
    EXPECT_EQ(api_error_text(sorted.error()), c.text);
  }
  http::Response long_body;
  long_body.status = 500;
  long_body.body = std::string(5000, 'x');
  EXPECT_EQ(api_error_text(api_send(long_body).error()).size(), std::string("500 Internal Server Error: ").size() + 1024);
  EXPECT_EQ(api_client_new("https://a.example///").base_url, "https://a.example");
}

TEST(TeamApi, CommandErrorCodes) {
  struct Case {
    ApiError error;
    const char* code;
  };
  const Case cases[] = {
      {ApiError::unauthorized(), "unauthorized"},
      {{ApiError::Kind::NotFound, "x"}, "invites_unavailable"},
      {{ApiError::Kind::Conflict, R"({"a":"busy","b":"already_invited"})"}, "invitee_busy"},
      {{ApiError::Kind::Conflict, R"({"error":"already_invited"})"}, "already_invited"},
      {{ApiError::Kind::Conflict, R"(["different_meetings"])"}, "different_meetings"},
      {{ApiError::Kind::Conflict, "busy"}, "invite_expired"},
      {{ApiError::Kind::Conflict, ""}, "invite_expired"},
      {ApiError::other("guest_recording"), "guest_recording"},
      {ApiError::http("error decoding response body"), "error decoding response body"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error(c.error), c.code) << c.error.text;
}

TEST(TeamApi, TeamPostFollowsTheRequestSequence) {
  Harness s;
  struct Case {
    test_support::FakeReply reply;
    std::optional<std::string> error;
  };
  const Case cases[] = {{{.status = 204}, std::nullopt},
                        {{.status = 200, .body = " null\n"}, std::nullopt},
                        {{.status = 200, .body = "{}"}, "error decoding response body"},
                        {{.status = 200, .body = ""}, "error decoding response body"}};
  for (const auto& c : cases) {
    s.team.answer("/terms/accept", c.reply);
    auto sent = s.run(team_post(s.worker, "/terms/accept", "{}"));
    EXPECT_EQ(sent ? std::nullopt : std::optional(api_error_text(sent.error())), c.error);
  }
  EXPECT_EQ(s.team.requests("/terms/accept").back().header("authorization"), "Bearer tok-1");
  EXPECT_EQ(s.team.requests("/terms/accept").back().header("content-type"), "application/json");

  // A 401 marks the device blocked; later calls send nothing.
  s.team.answer("/terms/accept", {.status = 401});
  EXPECT_EQ(api_error_text(s.run(team_post(s.worker, "/terms/accept", "{}")).error()), "device not authorized");
  EXPECT_TRUE(s.config().blocked);
  EXPECT_TRUE(worker_status(*s.worker).blocked);
  const auto sent = s.team.requests().size();
  EXPECT_EQ(s.run(team_post(s.worker, "/terms/accept", "{}")).error().kind, ApiError::Kind::Unauthorized);
  EXPECT_EQ(s.team.requests().size(), sent);

  Harness none(false);
  EXPECT_EQ(api_error_text(none.run(team_post(none.worker, "/terms/accept", "{}")).error()), "not enrolled");
  EXPECT_TRUE(none.team.requests().empty());
}

TEST(TeamApi, RefusesABackendAddressThatWouldSendTheTokenInClear) {
  Harness s;
  auto config = s.config();
  for (const char* url : {"http://team.example", "ftp://127.0.0.1", "file:///etc"}) {
    config.api_url = url;
    s.save(config);
    EXPECT_EQ(api_error_text(s.run(team_post(s.worker, "/terms/accept", "{}")).error()), "team backend address refused")
        << url;
  }
  config.api_url = "/";
  s.save(config);
  EXPECT_EQ(api_error_text(s.run(team_post(s.worker, "/terms/accept", "{}")).error()), "builder error");
  EXPECT_TRUE(s.team.requests().empty());
}

TEST(TeamApi, EnrolmentReplies) {
  Harness s(false);
  auto client = api_client_new(s.team.url() + "/");
  auto enrolled = s.run(api_enroll(client, "INVITE-1", "Ana", " my laptop "));
  ASSERT_TRUE(enrolled);
  EXPECT_EQ(enrolled->device_token, "tok-1");
  const auto sent = nlohmann::json::parse(s.team.requests("/enroll").back().body);
  EXPECT_EQ(sent, nlohmann::json({{"invite_code", "INVITE-1"}, {"user_name", "Ana"}, {"device_name", " my laptop "}}));
  EXPECT_FALSE(s.team.requests("/enroll").back().header("authorization"));
  EXPECT_EQ(api_error_text(s.run(api_enroll(client, "other", "Ana", "d")).error()), "That invite code wasn't recognized.");
  s.team.answer("/enroll", {.body = R"({"org_id":"o","org_name":"n","user_id":"u"})"});
  EXPECT_EQ(api_error_text(s.run(api_enroll(client, "INVITE-1", "Ana", "d")).error()), "error decoding response body");
  s.team.answer("/enroll", {.body = R"({"org_id":1,"org_name":"n","user_id":"u","device_token":"t"})"});
  EXPECT_EQ(api_error_text(s.run(api_enroll(client, "INVITE-1", "Ana", "d")).error()), "error decoding response body");
  s.team.answer("/enroll", {.body = R"({"org_id":"o","org_name":"n","user_id":"u","device_token":"t","more":[1]})"});
  EXPECT_TRUE(s.run(api_enroll(client, "INVITE-1", "Ana", "d")));
}

TEST(TeamApi, ASilentBackendFailsTheRequestAfter30Seconds) {
  Harness s;
  s.team.answer("/terms/accept", {.stall = true});
  async::testing::PausedClock paused;
  auto handle = s.runtime.block_on([&]() -> async::Task<async::JoinHandle<std::expected<void, ApiError>>> {
    co_return async::spawn(team_post(s.worker, "/terms/accept", "{}"));
  }());
  while (s.team.requests("/terms/accept").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  async::Clock::global().advance(std::chrono::seconds(31));
  auto outcome = s.runtime.block_on(handle.join());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(api_error_text(outcome->error()), "error sending request for url (" + s.team.url() + "/terms/accept)");
}

TEST(FileDigest, Md5InBase64) {
  test_support::TempDir dir;
  const std::string mib(1024 * 1024, 'a');
  const std::pair<std::string, std::string> cases[] = {{"empty", ""}, {"mib", mib}, {"mib1", mib + "b"}};
  for (const auto& [name, content] : cases) {
    auto path = dir.write_file(name, content);
    auto digest = file_content_md5(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5_base64(content));
    EXPECT_EQ(digest->size(), 24u);
    EXPECT_TRUE(digest->ends_with("=="));
  }
  EXPECT_EQ(*file_content_md5(dir.path() / "empty"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(file_content_md5(dir.path() / "missing").error().message, "No such file or directory (os error 2)");
}

TEST(UploadPass, UploadsEverySessionFileAndRecordsIt) {
  Harness s;
  s.session_file(kA, "raw_mic.1000.json", R"({"a":1})");
  s.session_file(kA, "raw_mic.1000.flac", "flac-a");
  s.session_file(kB, "raw_system.2000.json", R"({"b":2})");
  s.session_file(kB, "raw_system.2000.flac", "flac-bb");
  s.session_file(kB, "recording.json", R"({"captures":[{"started_unix_ms":1999}]})");
  s.team.handle("/presign", [&](const test_support::RecordedRequest& r) -> test_support::FakeReply {
    // Each file's marker entry is on disk before the next file is presigned.
    const auto body = nlohmann::json::parse(r.body);
    const auto presigned = s.team.requests("/presign").size();
    const auto marker_a = load_upload_marker(s.dir.path() / "sessions" / kA).files.size();
    if (presigned == 2) {
      EXPECT_EQ(marker_a, 1u);
    }
    if (presigned == 3) {
      EXPECT_EQ(marker_a, 2u);
    }
    const std::string object = "/bucket/" + body["session_id"].get<std::string>() + "/" + body["file"].get<std::string>();
    return {.body = nlohmann::json({{"url", s.team.store_url(object)},
                                    {"headers", {{"Content-MD5", body["content_md5"]}, {"Content-Type", "application/octet-stream"}}}})
                        .dump()};
  });
  ASSERT_TRUE(s.pass());
  std::vector<std::string> stored;
  for (const auto& o : s.team.objects()) stored.push_back(o.target);
  EXPECT_THAT(stored, ElementsAre(std::string("/bucket/") + kA + "/raw_mic.1000.flac", std::string("/bucket/") + kA + "/raw_mic.1000.json",
                                  std::string("/bucket/") + kB + "/raw_system.2000.flac",
                                  std::string("/bucket/") + kB + "/raw_system.2000.json", std::string("/bucket/") + kB + "/recording.json"));
  const auto first = nlohmann::json::parse(s.team.requests("/presign").front().body);
  EXPECT_EQ(s.team.requests("/presign").front().body,
            nlohmann::json({{"content_md5", md5_base64("flac-a")}, {"file", "raw_mic.1000.flac"}, {"session_id", kA},
                            {"session_started_unix_ms", 1000}, {"size", 6}}).dump());
  EXPECT_EQ(nlohmann::json::parse(s.team.requests("/presign")[2].body)["session_started_unix_ms"], 1999);
  auto marker = load_upload_marker(s.dir.path() / "sessions" / kB);
  EXPECT_EQ(marker.files.size(), 3u);
  EXPECT_EQ(marker.files.at("raw_system.2000.flac"),
            (Uploaded{7, system_time_unix_ms(kNow - std::chrono::hours(2)), md5_base64("flac-bb"), 1'800'000'000'000}));
  const auto status = worker_status(*s.worker);
  EXPECT_EQ(status.pending_files, 0u);
  EXPECT_EQ(status.pending_bytes, 0u);
  EXPECT_EQ(status.oldest_pending_unix_ms, system_time_unix_ms(kNow - std::chrono::hours(2)));
  EXPECT_EQ(status.last_upload_unix_ms, 1'800'000'000'000u);
  EXPECT_EQ(status.uploading, std::nullopt);
  // The heartbeat went out after the uploads, and its time is saved.
  ASSERT_EQ(s.team.requests("/heartbeat").size(), 1u);
  EXPECT_EQ(s.team.requests("/heartbeat")[0].body,
            R"({"pending_files":0,"pending_bytes":0,"oldest_pending_unix_ms":)" +
                std::to_string(system_time_unix_ms(kNow - std::chrono::hours(2))) + R"(,"app_version":"1.2.3","platform":"linux"})");
  EXPECT_EQ(s.config().last_heartbeat_unix_ms, 1'800'000'000'000u);
  // Nothing is left: the next pass sends no presign.
  ASSERT_TRUE(s.pass());
  EXPECT_EQ(s.team.requests("/presign").size(), 5u);
}

TEST(UploadPass, WithoutConfigurationOrBlockedNothingIsSent) {
  Harness none(false);
  none.session_file(kA, "raw_mic.1.json", "{}");
  ASSERT_TRUE(none.pass());
  EXPECT_EQ(worker_status(*none.worker).pending_files, 0u);
  EXPECT_TRUE(none.team.requests().empty());

  Harness blocked;
  auto config = blocked.config();
  config.blocked = true;
  blocked.save(config);
  blocked.session_file(kA, "raw_mic.1.json", "{}");
  blocked.session_file(kA, "raw_mic.1.flac", "123");
  blocked.worker->update_status([](Status& st) { st.last_error = "earlier"; });
  ASSERT_TRUE(blocked.pass());
  const auto status = worker_status(*blocked.worker);
  EXPECT_EQ(status.pending_files, 2u);
  EXPECT_EQ(status.pending_bytes, 5u);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(blocked.team.requests().empty());
}

TEST(UploadPass, FailuresStopTheUploads) {
  struct Case {
    const char* name;
    test_support::FakeReply presign;
    std::string error;
    bool blocked;
  };
  const Case cases[] = {
      {"conflict", {.status = 409, .body = "already"}, "conflict: already", false},
      {"unauthorized", {.status = 401}, "device not authorized", true},
      {"bad presign", {.body = R"({"url":"x"})"}, "error decoding response body", false},
      {"store 403", {}, "s3 403 Forbidden: denied", false},
      {"clear upload address", {.body = R"({"url":"http://store.example/x","headers":{}})"}, "s3 refused upload address", false},
      {"hop header", {}, "s3 refused upload address", false},
  };
  for (const auto& c : cases) {
    Harness s;
    s.session_file(kA, "raw_mic.1.json", "{}");
    s.session_file(kA, "raw_mic.1.flac", "abc");
    const std::string name = c.name;
    if (name == "store 403") {
      s.team.answer("/presign", {.body = nlohmann::json({{"url", s.team.url("/deny")}, {"headers", nlohmann::json::object()}}).dump()});
      s.team.answer("/deny", {.status = 403, .body = "denied"});
    } else if (name == "hop header") {
      s.team.answer("/presign", {.body = nlohmann::json({{"url", s.team.store_url("/x")}, {"headers", {{"AUTHORIZATION", "Bearer x"}}}}).dump()});
    } else {
      s.team.answer("/presign", c.presign);
    }
    auto outcome = s.pass();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(api_error_text(outcome.error()), c.error) << c.name;
    EXPECT_EQ(s.config().blocked, c.blocked) << c.name;
    EXPECT_EQ(worker_status(*s.worker).blocked, c.blocked) << c.name;
    EXPECT_EQ(worker_status(*s.worker).uploading, std::nullopt);
    EXPECT_TRUE(s.team.objects().empty()) << c.name;
    EXPECT_TRUE(s.team.requests("/heartbeat").empty()) << c.name;
    EXPECT_TRUE(load_upload_marker(s.dir.path() / "sessions" / kA).files.empty());
    if (c.blocked) {
      const auto sent = s.team.requests().size();
      ASSERT_TRUE(s.pass());
      EXPECT_EQ(s.team.requests().size(), sent);
    }
  }
}

// A store that takes the whole file and never answers: the PUT holds the pass (and the status shows
// the file uploading) until a minute passes without a byte, then the pass fails and the file stays
// pending.
TEST(UploadPass, AStoreThatStopsAnsweringEndsThePassAfterAMinute) {
  Harness s;
  s.session_file(kA, "raw_mic.1.json", "{}");
  s.session_file(kA, "raw_mic.1.flac", "abc");
  s.team.answer("/presign", {.body = nlohmann::json({{"url", s.team.url("/stalled")}, {"headers", nlohmann::json::object()}}).dump()});
  s.team.answer("/stalled", {.stall = true});
  async::testing::PausedClock paused;
  auto handle = s.runtime.block_on([&]() -> async::Task<async::JoinHandle<std::expected<void, ApiError>>> {
    co_return async::spawn(upload_pass(s.worker));
  }());
  while (s.team.requests("/stalled").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.team.requests("/stalled")[0].body, "abc");

  async::Clock::global().advance(std::chrono::seconds(59));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the transfer looks at the clock about once a second
  EXPECT_FALSE(handle.is_finished()) << "the upload gave up before a minute without a byte";
  EXPECT_EQ(worker_status(*s.worker).uploading, "raw_mic.1.flac");

  async::Clock::global().advance(std::chrono::seconds(2));
  auto outcome = s.runtime.block_on(handle.join());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(api_error_text(outcome->error()), "error sending request for url (" + s.team.url("/stalled") + ")");
  EXPECT_EQ(worker_status(*s.worker).uploading, std::nullopt);
  EXPECT_TRUE(load_upload_marker(s.dir.path() / "sessions" / kA).files.empty());
  EXPECT_EQ(s.team.requests("/presign").size(), 1u);  // the file after it waits for the next pass
  EXPECT_TRUE(s.team.requests("/heartbeat").empty());
}

TEST(UploadPass, HeartbeatOncePerDay) {
  const std::uint64_t now = 1'800'000'000'000;
  const std::pair<std::uint64_t, bool> cases[] = {
      {0, true}, {now - 86'400'000, true}, {now - 86'399'999, false}, {now + 5, false}};
  for (const auto& [last, due] : cases) {
    Harness s(true, last);
    ASSERT_TRUE(s.pass());
    EXPECT_EQ(s.team.requests("/heartbeat").size(), due ? 1u : 0u) << last;
    EXPECT_EQ(s.config().last_heartbeat_unix_ms, due ? now : last);
  }
  Harness refused(true, 0);
  refused.team.answer("/heartbeat", {.status = 401});
  EXPECT_EQ(api_error_text(refused.pass().error()), "device not authorized");
  EXPECT_FALSE(refused.config().blocked);
  EXPECT_EQ(refused.config().last_heartbeat_unix_ms, 0u);
}

TEST(UploadPass, AnEnrolmentDuringThePassIsKept) {
  Harness s(true, 0);
  s.team.handle("/heartbeat", [&](const test_support::RecordedRequest&) -> test_support::FakeReply {
    // A new enrolment lands while the heartbeat is in flight.
    auto fresh = s.config();
    fresh.device_token = "tok-2";
    fresh.org_name = "Team Two";
    fresh.last_heartbeat_unix_ms = 0;
    EXPECT_TRUE(uploader_config_save(s.config_file, fresh));
    return {.status = 204};
  });
  ASSERT_TRUE(s.pass());
  const auto config = s.config();
  EXPECT_EQ(config.device_token, "tok-2");
  EXPECT_EQ(config.org_name, "Team Two");
  EXPECT_EQ(config.last_heartbeat_unix_ms, 0u);
}

TEST(UploadLoop, BacksOffAndWakes) {
  EXPECT_EQ(upload_delay(0), std::chrono::seconds(60));
  const std::pair<std::uint32_t, int> delays[] = {{1, 120}, {2, 240}, {3, 480}, {4, 960}, {5, 1800}, {40, 1800}, {4'294'967'295u, 1800}};
  for (const auto& [failures, seconds] : delays) EXPECT_EQ(upload_delay(failures), std::chrono::seconds(seconds));

  Harness s(true, 1'800'000'000'000);
  s.team.answer("/presign", {.status = 500});
  s.session_file(kA, "raw_mic.1.json", "{}");
  std::vector<async::TimePoint> passes;
  s.team.handle("/presign", [&](const test_support::RecordedRequest&) -> test_support::FakeReply {
    passes.push_back(async::Clock::global().now());
    return {.status = 500, .body = "down"};
  });
  async::testing::run_paused([&]() -> async::Task<void> {
    const auto start = async::Clock::global().now();
    auto loop = async::spawn(upload_loop(s.worker));
    while (passes.size() < 7) co_await async::sleep(std::chrono::seconds(1));
    std::vector<long> gaps;
    for (std::size_t i = 1; i < passes.size(); ++i)
      gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(passes[i] - passes[i - 1]).count());
    EXPECT_THAT(gaps, ElementsAre(120, 240, 480, 960, 1800, 1800));
    EXPECT_LE(passes[0] - start, std::chrono::seconds(1));
    EXPECT_EQ(worker_status(*s.worker).last_error, "500 Internal Server Error: down");
    // upload_now during an 1800 s wait: a pass at once; three wakes during a pass: one more pass.
    co_await async::sleep(std::chrono::seconds(10));
    wake_upload_worker(*s.worker);
    co_await async::sleep(std::chrono::seconds(1));
    EXPECT_EQ(passes.size(), 8u);
    loop.cancel();
  }());
}

}  // namespace
}  // namespace brevanto_upload
