// The clock probe on the paused clock, and the reading of "/invites/pending" replies.
#include "test_files.hpp"

#include <brevanto-upload-testing/fake_team.hpp>
#include <brevanto-upload/clock_probe.hpp>
#include <brevanto-upload/pending_reply.hpp>

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace brevanto_upload {
namespace {

constexpr const char* kId = "0a1b2c3d-0000-4000-8000-00000000000a";

struct Probe {
  test_support::TempDir dir;
  testing::FakeTeam team;
  testing::FakeTeam other;
  ConfigFile config_file{dir.path() / "brevanto.json", testing::memory_tokens(std::make_shared<testing::MemoryTokens>())};
  std::shared_ptr<UploadWorker> worker =
      upload_worker_new({dir.path() / "sessions", config_file, "1", team.url() + "/", {}});
  std::mutex mutex;
  std::optional<std::string> recording;
  RecordedSession recorded() {
    return [this] {
      std::lock_guard hold(mutex);
      return recording;
    };
  }
  void record(std::optional<std::string> id) {
    std::lock_guard hold(mutex);
    recording = std::move(id);
  }
};

TEST(ClockProbe, SamplesTheRecordedSessionOnly) {
  Probe p;
  p.dir.write_file(std::string("sessions/f/") + kId + "/raw_mic.1.json", "{}");
  const auto clock_file = p.dir.path() / "sessions/f" / kId / "clock.jsonl";
  async::testing::run_paused([&]() -> async::Task<void> {
    auto loop = async::spawn(clock_probe_loop(p.worker, p.recorded()));
    co_await async::sleep(std::chrono::seconds(11));
    EXPECT_TRUE(p.team.requests().empty());  // nothing recorded
    p.record("0a1b2c3d-0000-4000-8000-0000000000ff");  // no folder on this device
    co_await async::sleep(std::chrono::seconds(5));
    EXPECT_TRUE(p.team.requests().empty());
    p.record(kId);
    co_await async::sleep(std::chrono::seconds(5));
    EXPECT_EQ(p.team.requests("/time").size(), 2u);  // warm-up and measured
    co_await async::sleep(std::chrono::seconds(5));
    EXPECT_EQ(p.team.requests("/time").size(), 3u);
    // A new api_url gets a client of its own, warmed up again.
    EXPECT_TRUE(uploader_config_save(p.config_file, {.api_url = p.other.url(), .device_token = "tok-1", .blocked = true}));
    co_await async::sleep(std::chrono::seconds(5));
    EXPECT_EQ(p.other.requests("/time").size(), 2u);
    EXPECT_FALSE(p.other.requests("/time")[0].header("authorization"));
    // A failed warm-up keeps the earlier client; the next cycle tries again.
    p.team.answer("/time", {.status = 401});
    EXPECT_TRUE(uploader_config_save(p.config_file, {.api_url = p.team.url(), .device_token = "tok-1"}));
    co_await async::sleep(std::chrono::seconds(5));
    p.record(std::nullopt);
    co_await async::sleep(std::chrono::seconds(10));
    loop.cancel();
  }());
  const auto lines = p.dir.read_file(std::filesystem::path("sessions/f") / kId / "clock.jsonl");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_NE(lines.find(R"("t2":1000.5,"t3":1001.0,"t4":)"), std::string::npos) << lines;
  EXPECT_FALSE(uploader_config_load(p.config_file)->blocked);  // a 401 to "/time" blocks nothing
  const auto body = nlohmann::json::parse(p.team.requests("/time")[0].body);
  EXPECT_TRUE(body.contains("t1"));
  EXPECT_EQ(body.size(), 1u);
}

TEST(PendingReply, ReadsByTheStrictRules) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"invites":[]})", nullptr},
      {R"([[]])", nullptr},
      {R"({"invites":[["i","m","h","n",18446744073709551615]],"links":[{"session_id":"s","meeting_id":"m","host_user_id":"h","x":{"y":[1]}}]} )", nullptr},
      {R"({"invites":[],"links":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({})", "missing field `invites` at line 1 column 2"},
      {R"({"invites":[],"invites":[]})", "duplicate field `invites` at line 1 column 23"},
      {R"([])", "invalid length 0, expected struct PendingReply with 2 elements at line 1 column 2"},
      {R"([[],[],1])", "trailing characters at line 1 column 8"},
      {R"({"invites":[["i","m","h","n"]]})", "invalid length 4, expected struct PendingInvite with 5 elements at line 1 column 29"},
      {R"({"invites":[{"invite_id":"i","meeting_id":"m","host_user_id":"h"}]})", "missing field `host_name` at line 1 column 65"},
      {R"({"invites":[["i","m","h","n",-1]]})", "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"invites":[["i","m","h","n",1.5]]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"invites":[],"x":[1,]})", "expected value at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto reply = read_pending_reply(c.body);
    if (!c.error) {
      EXPECT_TRUE(reply) << c.body << ": " << reply.error();
    } else {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error(), c.error) << c.body;
    }
  }
  EXPECT_EQ(pending_reply_from_value(nullptr).error(), "invalid type: null, expected struct PendingReply");

  std::map<std::string, PendingInvite> inbox{{"a", {.invite_id = "a"}}, {"B", {.invite_id = "B"}}, {"c", {.invite_id = "c"}}};
  retain_pending_invites(inbox, {{.invite_id = "a", .host_name = "changed"}, {.invite_id = "b"}});
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox.at("a").host_name, "");
  retain_pending_invites(inbox, {});
  EXPECT_TRUE(inbox.empty());
}

}  // namespace
}  // namespace brevanto_upload
