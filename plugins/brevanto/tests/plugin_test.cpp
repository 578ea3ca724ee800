// The plugin in a headless application against the loopback team backend: its commands as the
// bridge answers them, the invite poll, the notifications and the upload after an enrolment.
#include "brevanto-plugin/plugin.hpp"

#include "test_files.hpp"

#include <brevanto-upload-testing/fake_team.hpp>
#include <brevanto-upload/marker.hpp>
#include <brevanto-upload/meeting_file.hpp>

#include <host/testing/headless_app.hpp>
#include <notification-interface/show.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/temp_dir.hpp>

#include <host/user_question.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace brevanto_plugin {
namespace {

using Json = nlohmann::json;
namespace bu = brevanto_upload;
constexpr const char* kSession = "5e6f7a8b-0000-4000-8000-000000000001";

// The terminal the user answers the back end's questions on: each question recorded and answered with
// the next of `answers` ("yes" once they run out).
struct AnsweringTerminal : host::QuestionTerminal {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<std::string> answers;
  bool usable() override { return true; }
  void ask(const std::string& text, Answered answered) override {
    std::string line = "yes";
    {
      std::lock_guard hold(mutex);
      asked.push_back(text);
      if (asked.size() <= answers.size()) line = answers[asked.size() - 1];
    }
    answered(line);
  }
  void withdraw(const std::string&) override {}
};

struct TeamApp {
  test_support::TempDir vault;
  bu::testing::FakeTeam team;
  std::shared_ptr<bu::testing::MemoryTokens> tokens = std::make_shared<bu::testing::MemoryTokens>();
  std::mutex mutex;
  std::vector<notification_interface::Notification> shown;
  host::Plugin plugin;
  std::unique_ptr<host::testing::HeadlessApp> app;

  explicit TeamApp(bool notifications = true) {
    plugin = init_brevanto_plugin({.tokens = [this](const host::AppHandle&) { return bu::testing::memory_tokens(tokens); },
                                   .default_api_base = team.url(),
                                   .wall_clock = {}});
    app = std::make_unique<host::testing::HeadlessApp>([&](host::Builder& builder) {
      builder.manage(settings_plugin::StartupSnapshot{vault.path()});
      if (notifications)
        builder.manage(notification_interface::NotificationShow{
            [this](notification_interface::Notification n) -> std::expected<void, std::string> {
              std::lock_guard hold(mutex);
              shown.push_back(std::move(n));
              return {};
            },
            [] { return std::expected<void, std::string>{}; }});
      builder.plugin(plugin);
    });
    app->handle().manage_shared<host::QuestionTerminal>(terminal);
  }
  std::shared_ptr<AnsweringTerminal> terminal = std::make_shared<AnsweringTerminal>();
  Json call(const std::string& command, Json args = Json::object()) { return app->call(plugin, command, std::move(args)); }
  Json value(const std::string& command, Json args = Json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_EQ(answer["type"], "resolve") << command << ": " << answer.dump();
    return answer["value"];
  }
  std::string rejection(const std::string& command, Json args = Json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_EQ(answer["type"], "reject") << command << ": " << answer.dump();
    return answer.value("error", "");
  }
  void enroll() { value("enroll", {{"inviteCode", " INVITE-1\n"}, {"userName", "\u00a0Ana "}, {"deviceName", " laptop "}}); }
  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::size_t notifications() {
    std::lock_guard hold(mutex);
    return shown.size();
  }
};

TEST(BrevantoPlugin, EnrolsAndUploads) {
  TeamApp t;
  EXPECT_EQ(t.value("status"), Json::parse(R"({"enrolled":false,"org_name":null,"user_name":null,"blocked":false,
      "pending_files":0,"pending_bytes":0,"oldest_pending_unix_ms":null,"uploading":null,"last_error":null,"last_upload_unix_ms":null})"));
  EXPECT_EQ(t.value("upload_now"), nullptr);
  EXPECT_EQ(t.rejection("enroll", {{"inviteCode", "nope"}, {"userName", "Ana"}, {"deviceName", "d"}}),
            "That invite code wasn't recognized.");
  EXPECT_FALSE(std::filesystem::exists(t.vault.path() / "brevanto.json"));

  auto path = t.vault.write_file(std::string("sessions/") + kSession + "/raw_mic.1000.json", "{}");
  bu::testing::set_mtime(path, std::chrono::system_clock::now() - std::chrono::hours(1));
  auto flac = t.vault.write_file(std::string("sessions/") + kSession + "/raw_mic.1000.flac", "audio");
  bu::testing::set_mtime(flac, std::chrono::system_clock::now() - std::chrono::hours(1));
  t.enroll();
  const auto sent = Json::parse(t.team.requests("/enroll").back().body);
  EXPECT_EQ(sent["invite_code"], "INVITE-1");
  EXPECT_EQ(sent["user_name"], "Ana");
  EXPECT_EQ(sent["device_name"], " laptop ");
  const auto status = t.value("status");
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["org_name"], "Team One");
  EXPECT_EQ(status["user_name"], "Ana");
  const auto file = t.vault.read_file("brevanto.json");
  EXPECT_EQ(file.find("tok-1"), std::string::npos) << file;
  EXPECT_EQ(t.tokens->token, "tok-1");
  // The enrolment woke the upload loop.
  ASSERT_TRUE(t.eventually([&] { return t.team.objects().size() == 2; }));
  // Each marker entry is saved once the store has answered that file's PUT.
  ASSERT_TRUE(t.eventually([&] { return bu::load_upload_marker(t.vault.path() / "sessions" / kSession).files.size() == 2; }));
  EXPECT_TRUE(t.value("status")["last_upload_unix_ms"].is_number());
}

TEST(BrevantoPlugin, RecordingAndInvites) {
  TeamApp t;
  t.enroll();
  EXPECT_EQ(t.rejection("set_recording", {{"sessionId", "../x"}, {"startedAtMs", 5}}), "session_id must be a UUID");
  t.team.set_pending({{"invites", {{{"invite_id", "inv-1"}, {"meeting_id", "m-1"}, {"host_user_id", "user-2"},
                                    {"host_name", "Bo"}, {"expires_at_s", 4'000'000'000}}}}});
  EXPECT_EQ(t.value("set_recording", {{"sessionId", kSession}, {"startedAtMs", 1'700'000'123'456}}), nullptr);
  ASSERT_TRUE(t.eventually([&] {
    for (const auto& r : t.team.requests("/invites/pending"))
      if (Json::parse(r.body).contains("recording_session")) return true;
    return false;
  }));
  Json body;
  for (const auto& r : t.team.requests("/invites/pending")) body = Json::parse(r.body);
  EXPECT_EQ(body, Json::parse(std::string(R"({"recording":true,"recording_session":{"session_id":")") + kSession +
                              R"(","started_at_s":1700000123}})"));
  ASSERT_TRUE(t.eventually([&] { return t.notifications() == 1; }));
  EXPECT_EQ(t.shown[0].key, "meeting-invite:inv-1");
  EXPECT_EQ(t.value("pending_invite", {{"inviteId", "inv-1"}})["host_name"], "Bo");
  EXPECT_EQ(t.value("pending_invite", {{"inviteId", "INV-1"}}), nullptr);

  // A failed accept keeps the invite; a successful one returns the confirmed meeting and removes it.
  t.team.answer("/invites/respond", {.status = 500, .body = "down"});
  EXPECT_EQ(t.rejection("accept_invite", {{"inviteId", "inv-1"}}), "500 Internal Server Error: down");
  EXPECT_EQ(t.value("pending_invite", {{"inviteId", "inv-1"}})["invite_id"], "inv-1");
  t.team.clear("/invites/respond");
  auto accepted = t.value("accept_invite", {{"inviteId", "inv-1"}});
  EXPECT_EQ(accepted["meeting_id"], "meeting-confirmed");
  EXPECT_EQ(Json::parse(t.team.requests("/invites/respond").back().body), Json::parse(R"({"accept":true,"invite_id":"inv-1"})"));
  EXPECT_EQ(t.value("pending_invite", {{"inviteId", "inv-1"}}), nullptr);
  EXPECT_EQ(t.rejection("accept_invite", {{"inviteId", "inv-1"}}), "invite_expired");

  EXPECT_EQ(t.value("decline_invite", {{"inviteId", "inv-2"}, {"busy", true}}), nullptr);
  EXPECT_EQ(Json::parse(t.team.requests("/invites/respond").back().body),
            Json::parse(R"({"accept":false,"invite_id":"inv-2","reason":"busy"})"));
  t.team.answer("/invites/respond", {.status = 409, .body = R"({"error":"busy"})"});
  EXPECT_EQ(t.value("decline_invite", {{"inviteId", "inv-2"}, {"busy", false}}), nullptr);
  EXPECT_EQ(t.value("set_recording", {{"sessionId", nullptr}, {"startedAtMs", nullptr}}), nullptr);
}

TEST(BrevantoPlugin, WithoutNotificationsInvitesStillWait) {
  TeamApp t(false);
  bu::testing::ScopedLog log;
  t.enroll();
  t.team.set_pending({{"invites", {{{"invite_id", "inv-9"}, {"meeting_id", "m"}, {"host_user_id", "u"}, {"host_name", "C"},
                                    {"expires_at_s", 1}}}}});
  t.value("set_recording", {{"sessionId", kSession}});
  ASSERT_TRUE(t.eventually([&] { return log.log->count("brevanto_invite_notification_failed") == 1; }));
  EXPECT_EQ(t.value("pending_invite", {{"inviteId", "inv-9"}})["invite_id"], "inv-9");
}

// Giving the meeting or the recording to someone is the user's step: asked naming the person and the
// session, nothing sent to the team server on a refusal, and no question for an id that is no member.
TEST(BrevantoPlugin, InvitesAndLinksOnlyWhatTheUserConfirmed) {
  TeamApp t;
  t.enroll();
  t.terminal->answers = {"no", "no"};
  const std::string other = "5e6f7a8b-0000-4000-8000-000000000002";
  const auto refused = t.rejection("invite", {{"sessionId", kSession}, {"inviteeUserIds", {"user-2"}}});
  EXPECT_NE(refused.find("Nobody was invited to"), std::string::npos) << refused;
  ASSERT_EQ(t.terminal->asked.size(), 1u);
  EXPECT_NE(t.terminal->asked[0].find("Bo (laptop)"), std::string::npos) << t.terminal->asked[0];
  EXPECT_NE(t.terminal->asked[0].find(kSession), std::string::npos) << "a session with no title is named by its id";
  const auto unlinked = t.rejection("link_recording", {{"sessionId", kSession}, {"otherUserId", "user-2"}, {"otherSessionId", other}});
  EXPECT_NE(unlinked.find("was not put in Bo (laptop)'s meeting"), std::string::npos) << unlinked;
  EXPECT_EQ(t.rejection("invite", {{"sessionId", kSession}, {"inviteeUserIds", {"user-2", "page-account"}}}),
            "Nothing was shared: one of the people named is not a member of your team.");
  EXPECT_EQ(t.terminal->asked.size(), 2u);
  EXPECT_TRUE(t.team.requests("/invites/create").empty());
  EXPECT_TRUE(t.team.requests("/recordings/link").empty());
}

TEST(BrevantoPlugin, MeetingsLinksAndQueries) {
  TeamApp t;
  EXPECT_EQ(t.rejection("members"), "not enrolled");
  EXPECT_EQ(t.value("team_config"), Json::parse(R"({"stt":null,"llm":null})"));
  t.enroll();
  const std::string other = "5e6f7a8b-0000-4000-8000-000000000002";
  EXPECT_EQ(t.rejection("invite", {{"sessionId", "abc"}, {"inviteeUserIds", {"user-2"}}}), "session_id must be a UUID");
  EXPECT_EQ(t.value("invite", {{"sessionId", kSession}, {"inviteeUserIds", {"user-2"}}}), "meeting-new");
  auto hosted = t.value("session_meeting", {{"sessionId", kSession}});
  EXPECT_EQ(hosted, Json::parse(R"({"schema":1,"meeting_id":"meeting-new","role":"host","host_user_id":"user-1","user_id":"user-1"})"));
  EXPECT_EQ(t.value("invite", {{"sessionId", kSession}, {"inviteeUserIds", Json::array()}}), "meeting-new");
  EXPECT_EQ(Json::parse(t.team.requests("/invites/create").back().body),
            Json::parse(R"({"invitee_user_ids":[],"meeting_id":"meeting-new"})"));

  EXPECT_EQ(t.value("tag_guest_session", {{"sessionId", other}, {"meetingId", "m-9"}, {"hostUserId", "user-7"}}), nullptr);
  EXPECT_EQ(t.value("session_meeting", {{"sessionId", other}})["role"], "guest");
  EXPECT_EQ(t.rejection("invite", {{"sessionId", other}, {"inviteeUserIds", {"x"}}}), "guest_recording");

  auto linked = t.value("link_recording", {{"sessionId", kSession}, {"otherUserId", "user-2"}, {"otherSessionId", other}});
  ASSERT_EQ(t.terminal->asked.size(), 2u) << "the invite and the link, each asked once";
  EXPECT_NE(t.terminal->asked[0].find("Invite teammates to this meeting?"), std::string::npos) << t.terminal->asked[0];
  EXPECT_NE(t.terminal->asked[1].find("Put your recording in a teammate's meeting?"), std::string::npos) << t.terminal->asked[1];
  EXPECT_EQ(linked["role"], "guest");
  EXPECT_EQ(linked["meeting_id"], "meeting-linked");

  EXPECT_EQ(t.value("finish_recording", {{"sessionId", kSession}, {"startedAtMs", 1999}, {"endedAtMs", 1001}}), Json::array());
  EXPECT_EQ(Json::parse(t.team.requests("/recordings/finish").back().body),
            Json::parse(std::string(R"({"ended_at_s":2,"host_user_id":"user-2","meeting_id":"meeting-linked","session_id":")") +
                        kSession + R"(","started_at_s":1})"));
  t.team.answer("/recordings/finish", {.status = 404});
  EXPECT_EQ(t.value("finish_recording", {{"sessionId", kSession}, {"startedAtMs", 0}, {"endedAtMs", 1000}}), Json::array());

  EXPECT_EQ(t.value("members")[0]["recording"], false);
  EXPECT_EQ(t.value("invite_status", {{"meetingId", "m"}})[0]["status"], "pending");
  EXPECT_EQ(t.value("team_config")["stt"]["base_url"], nullptr);
  EXPECT_EQ(t.value("cancel_invites", {{"meetingId", "m"}}), nullptr);
  EXPECT_EQ(t.value("accept_terms", {{"version", "1"}, {"statement", ""}, {"acceptedAt", "2026-01-01"}}), nullptr);
  t.team.answer("/invites/cancel", {.status = 404});
  EXPECT_EQ(t.rejection("cancel_invites", {{"meetingId", "m"}}), "invites_unavailable");
  t.team.answer("/invites/create", {.status = 409, .body = R"({"error":"already_invited"})"});
  // (kSession is a guest recording since the link.)
  EXPECT_EQ(t.rejection("invite", {{"sessionId", "5e6f7a8b-0000-4000-8000-000000000003"}, {"inviteeUserIds", {"user-2"}}}),
            "already_invited");

  // A 401 blocks the device: "unauthorized" for the coded commands, the display text for accept_terms.
  t.team.answer("/members", {.status = 401});
  EXPECT_EQ(t.rejection("members"), "unauthorized");
  EXPECT_EQ(t.value("status")["blocked"], true);
  EXPECT_EQ(t.rejection("accept_terms", {{"version", "1"}, {"statement", "s"}, {"acceptedAt", "a"}}), "device not authorized");
  t.enroll();
  EXPECT_EQ(t.value("status")["blocked"], false);
}

}  // namespace
}  // namespace brevanto_plugin
