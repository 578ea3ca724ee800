// The invite poll on the paused clock: its waits (10 s, 900 s after a 404, cut short by a change of
// the recorded session), the request body, and the recording links (written, acknowledged, a bad one
// skipped).
#include "invite_poll.hpp"

#include "test_files.hpp"

#include <brevanto-upload-testing/fake_team.hpp>
#include <brevanto-upload/meeting_file.hpp>

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <host/testing/headless_app.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brevanto_plugin {
namespace {

namespace bu = brevanto_upload;
using Json = nlohmann::json;
constexpr const char* kHere = "5e6f7a8b-0000-4000-8000-0000000000a1";
constexpr const char* kElsewhere = "5e6f7a8b-0000-4000-8000-0000000000a2";

struct Poll {
  test_support::TempDir vault;
  bu::testing::FakeTeam team;
  bu::ConfigFile config{vault.path() / "brevanto.json", bu::testing::memory_tokens(std::make_shared<bu::testing::MemoryTokens>())};
  std::shared_ptr<bu::UploadWorker> worker;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  host::testing::HeadlessApp app{[](host::Builder&) {}};

  Poll() {
    EXPECT_TRUE(bu::uploader_config_save(config, {.api_url = team.url(), .user_id = "user-1", .device_token = "tok-1"}));
    worker = bu::upload_worker_new({vault.path() / "sessions", config, "1", team.url(), {}});
  }
  std::vector<async::TimePoint> polls;
};

TEST(InvitePoll, WaitsTenSecondsNineHundredAfterANotFoundAndWakesOnARecordingChange) {
  Poll p;
  std::vector<async::TimePoint> at;
  std::atomic<bool> missing{false};
  p.team.handle("/invites/pending", [&](const test_support::RecordedRequest&) -> test_support::FakeReply {
    at.push_back(async::Clock::global().now());
    if (missing) return {.status = 404};
    return {.body = R"({"invites":[]})"};
  });
  async::testing::run_paused([&]() -> async::Task<void> {
    const auto start = async::Clock::global().now();
    auto loop = async::spawn(invite_poll_loop(p.app.handle(), p.worker, p.inbox));
    co_await async::sleep(std::chrono::seconds(25));
    EXPECT_EQ(at.size(), 3u);  // at 0, 10 and 20 s
    missing = true;
    co_await async::sleep(std::chrono::seconds(10));
    EXPECT_EQ(at.size(), 4u);
    co_await async::sleep(std::chrono::seconds(800));
    EXPECT_EQ(at.size(), 4u);  // 900 s after the 404
    // A change of the recorded session sends the next poll at once.
    if (p.inbox->set_recording(RecordedSession{kHere, 1'700'000'123'456})) p.inbox->wake().notify_one();
    co_await async::sleep(std::chrono::seconds(1));
    EXPECT_EQ(at.size(), 5u);
    std::vector<long> seconds;
    for (const auto& t : at) seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
    EXPECT_THAT(seconds, ::testing::ElementsAre(0, 10, 20, 30, 835));
    loop.cancel();
  }());
  EXPECT_EQ(Json::parse(p.team.requests("/invites/pending").back().body),
            Json::parse(std::string(R"({"recording":true,"recording_session":{"session_id":")") + kHere +
                        R"(","started_at_s":1700000123}})"));
  EXPECT_EQ(Json::parse(p.team.requests("/invites/pending").front().body), Json::parse(R"({"recording":false})"));
}

TEST(InvitePoll, RequestBodyNamesTheMeetingOfTheRecordedSession) {
  Poll p;
  ASSERT_TRUE(bu::write_meeting_file(p.vault.path() / "sessions" / kHere, {1, "m-1", bu::MeetingRole::host, "user-1", "user-1"}));
  EXPECT_EQ(pending_request_body(*p.worker, RecordedSession{kHere, 999}),
            std::string(R"({"recording":true,"recording_session":{"host_user_id":"user-1","meeting_id":"m-1","session_id":")") +
                kHere + R"(","started_at_s":0}})");
  EXPECT_EQ(pending_request_body(*p.worker, std::nullopt), R"({"recording":false})");
}

TEST(InvitePoll, LinksAreWrittenAndAcknowledgedABadOneIsSkipped) {
  Poll p;
  p.vault.write_file(std::string("sessions/f/") + kHere + "/raw_mic.1.json", "{}");
  bu::testing::ScopedLog log;
  async::testing::run_paused(handle_recording_links(p.worker, {{"not-a-uuid", "m-0", "user-1"},
                                                               {kHere, "m-1", "user-1"},
                                                               {kElsewhere, "m-2", "user-2"}}));
  EXPECT_EQ(log.log->count("brevanto_recording_link_failed"), 1u);
  auto here = bu::read_meeting_file(p.vault.path() / "sessions/f" / kHere);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->role, bu::MeetingRole::host);
  EXPECT_EQ(here->meeting_id, "m-1");
  EXPECT_FALSE(std::filesystem::exists(p.vault.path() / "sessions" / kElsewhere));  // no folder here: only acknowledged
  std::vector<std::string> acknowledged;
  for (const auto& r : p.team.requests("/recordings/linked")) acknowledged.push_back(Json::parse(r.body)["session_id"]);
  EXPECT_THAT(acknowledged, ::testing::ElementsAre(kHere, kElsewhere));
}

TEST(InvitePoll, NewInvitesAreShownOnceAndPruned) {
  Poll p;
  const bu::PendingInvite a{"a", "m", "h", "Ana", 100}, b{"b", "m", "h", "Bo", 100};
  handle_pending_invites(p.app.handle(), *p.inbox, {a, b}, 40);
  handle_pending_invites(p.app.handle(), *p.inbox, {b}, 50);
  EXPECT_FALSE(p.inbox->shown("a"));
  EXPECT_EQ(p.inbox->shown("b")->host_name, "Bo");
  handle_pending_invites(p.app.handle(), *p.inbox, {}, 60);
  EXPECT_FALSE(p.inbox->shown("b"));
}

}  // namespace
}  // namespace brevanto_plugin
