// The team records and the meeting file.
#include "test_files.hpp"

#include <brevanto-upload/meeting_file.hpp>
#include <brevanto-upload/team_records.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace brevanto_upload {
namespace {

TEST(MeetingFile, WritesSevenLinesAndReadsStrictly) {
  test_support::TempDir dir;
  const auto session = dir.path() / "sessions" / "new";
  const MeetingFile guest{1, "m-1", MeetingRole::guest, "host-1", "user-1"};
  ASSERT_TRUE(write_meeting_file(session, guest));
  EXPECT_EQ(dir.read_file("sessions/new/meeting.json"),
            "{\n  \"schema\": 1,\n  \"meeting_id\": \"m-1\",\n  \"role\": \"guest\",\n  \"host_user_id\": \"host-1\",\n"
            "  \"user_id\": \"user-1\"\n}");
  EXPECT_EQ(read_meeting_file(session), guest);
  ASSERT_TRUE(write_meeting_file(session, {1, "m-2", MeetingRole::host, "u", "u"}));
  EXPECT_EQ(read_meeting_file(session)->meeting_id, "m-2");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(session), {}), 1);

  const std::pair<const char*, bool> cases[] = {
      {R"({"schema":2,"meeting_id":"m","role":"host","host_user_id":"h","user_id":"u","later":[1]})", true},
      {R"(["1"])", false},
      {R"([1,"m","guest","h","u"])", true},
      {R"({"schema":1,"meeting_id":"m","role":"Guest","host_user_id":"h","user_id":"u"})", false},
      {R"({"schema":1,"meeting_id":"m","role":"host","host_user_id":"h"})", false},
      {R"({"schema":-1,"meeting_id":"m","role":"host","host_user_id":"h","user_id":"u"})", false},
      {R"({"schema":1.5,"meeting_id":"m","role":"host","host_user_id":"h","user_id":"u"})", false},
      {R"({"schema":1,"meeting_id":null,"role":"host","host_user_id":"h","user_id":"u"})", false},
      {"", false},
  };
  for (const auto& [text, reads] : cases) {
    dir.write_file("sessions/new/meeting.json", text);
    EXPECT_EQ(read_meeting_file(session).has_value(), reads) << text;
  }
  EXPECT_FALSE(read_meeting_file(dir.path() / "none"));
}

TEST(MeetingFile, SessionIdsMustBeUuids) {
  const std::pair<const char*, bool> cases[] = {
      {"0A1B2C3D-0000-4000-8000-00000000000A", true},
      {"0a1b2c3d-0000-4000-8000-00000000000a", true},
      {"0a1b2c3d000040008000000000000000", true},
      {"{0a1b2c3d-0000-4000-8000-00000000000a}", true},
      {"urn:uuid:0a1b2c3d-0000-4000-8000-00000000000a", true},
      {" 0a1b2c3d-0000-4000-8000-00000000000a", false},
      {"URN:UUID:0a1b2c3d-0000-4000-8000-00000000000a", false},
      {"0a1b2c3d-0000-4000-8000-00000000000", false},
      {"../x", false},
  };
  for (const auto& [id, ok] : cases) {
    auto checked = require_session_uuid(id);
    EXPECT_EQ(checked.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(api_error_text(checked.error()), "session_id must be a UUID");
    }
  }
}

TEST(TeamRecords, DefaultsNullsAndArrayForms) {
  auto member = json::from_text<Member>(R"({"user_id":"u","user_name":"n","device_name":"d","x":{}})");
  ASSERT_TRUE(member);
  EXPECT_EQ(json::to_text(*member), R"({"user_id":"u","user_name":"n","device_name":"d","recording":false,"online":false})");
  EXPECT_TRUE(json::from_text<Member>(R"(["u","n","d"])"));
  EXPECT_FALSE(json::from_text<Member>(R"(["u","n","d",true,true,1])"));
  EXPECT_FALSE(json::from_text<Member>(R"({"user_id":"u","user_name":"n","device_name":"d","recording":null})"));

  auto config = json::from_text<TeamConfig>(R"({"llm":{"provider":"p","model":"m","api_key":"k","version":"v","y":1}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(json::to_text(*config),
            R"({"stt":null,"llm":{"provider":"p","model":"m","api_key":"k","base_url":null,"version":"v"}})");
  EXPECT_EQ(json::to_text(*json::from_text<TeamConfig>("{}")), R"({"stt":null,"llm":null})");
  EXPECT_FALSE(json::from_text<TeamConfig>(R"({"stt":{"provider":"p","model":"m","api_key":"k"}})"));

  auto overlap = json::from_text<OverlappingRecording>(R"(["u","n","d","s",1,null,3])");
  ASSERT_TRUE(overlap);
  EXPECT_EQ(json::to_text(*overlap),
            R"({"user_id":"u","user_name":"n","device_name":"d","session_id":"s","started_at_s":1,"ended_at_s":null,"overlap_s":3})");
  EXPECT_FALSE(json::from_text<FinishReply>(R"({"overlaps":null})"));
  EXPECT_FALSE(json::from_text<FinishReply>(R"({"overlaps":[{"user_id":"u","user_name":"n","device_name":"d","session_id":"s","started_at_s":1,"overlap_s":-3}]})"));
  EXPECT_FALSE(json::from_text<StatusReply>("{}"));
  EXPECT_EQ(json::to_text(PendingInvite{"i", "m", "h", "n", 0}),
            R"({"invite_id":"i","meeting_id":"m","host_user_id":"h","host_name":"n","expires_at_s":0})");
}

}  // namespace
}  // namespace brevanto_upload
