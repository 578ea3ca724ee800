#pragma once
// The records of the team features exchanged with the team backend and the front end. They keep the
// backend's snake_case keys; readers skip unknown keys and refuse a repeated or missing one; writers
// give every field in order, an absent value as null. `PendingInvite` and `RecordingLink` are in
// pending_reply.hpp.
#include "brevanto-upload/pending_reply.hpp"

#include <json/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevanto_upload {

struct Member {
  std::string user_id;
  std::string user_name;
  std::string device_name;
  bool recording = false;  // recording right now: cannot be invited until they stop
  bool online = false;     // checked in within the last minute
  bool operator==(const Member&) const = default;
};
constexpr auto json_schema(json::tag<Member>) {
  return json::record<Member>("Member", json::field("user_id", &Member::user_id),
                              json::field("user_name", &Member::user_name),
                              json::field("device_name", &Member::device_name),
                              json::field("recording", &Member::recording).or_default(),
                              json::field("online", &Member::online).or_default());
}

struct InviteStatusEntry {
  std::string invitee_user_id;
  std::string invitee_name;
  std::string status;  // pending, accepted, declined, cancelled or expired (passed on as it comes)
  bool operator==(const InviteStatusEntry&) const = default;
};
constexpr auto json_schema(json::tag<InviteStatusEntry>) {
  return json::record<InviteStatusEntry>("InviteStatusEntry",
                                         json::field("invitee_user_id", &InviteStatusEntry::invitee_user_id),
                                         json::field("invitee_name", &InviteStatusEntry::invitee_name),
                                         json::field("status", &InviteStatusEntry::status));
}

enum class MeetingRole { host, guest };
constexpr auto json_schema(json::tag<MeetingRole>) {
  return json::string_enum<MeetingRole>({{"host", MeetingRole::host}, {"guest", MeetingRole::guest}});
}

// meeting.json of a session directory.
struct MeetingFile {
  std::uint32_t schema = 1;
  std::string meeting_id;
  MeetingRole role = MeetingRole::host;
  std::string host_user_id;
  std::string user_id;
  bool operator==(const MeetingFile&) const = default;
};
constexpr auto json_schema(json::tag<MeetingFile>) {
  return json::record<MeetingFile>("MeetingFile", json::field("schema", &MeetingFile::schema),
                                   json::field("meeting_id", &MeetingFile::meeting_id),
                                   json::field("role", &MeetingFile::role),
                                   json::field("host_user_id", &MeetingFile::host_user_id),
                                   json::field("user_id", &MeetingFile::user_id));
}

struct TeamAiSetup {
  std::string provider;
  std::string model;
  std::string api_key;  // the org's key: to the front end only, never logged or stored
  std::optional<std::string> base_url;
  std::string version;
  bool operator==(const TeamAiSetup&) const = default;
};
constexpr auto json_schema(json::tag<TeamAiSetup>) {
  return json::record<TeamAiSetup>("TeamAiSetup", json::field("provider", &TeamAiSetup::provider),
                                   json::field("model", &TeamAiSetup::model),
                                   json::field("api_key", &TeamAiSetup::api_key),
                                   json::field("base_url", &TeamAiSetup::base_url),
                                   json::field("version", &TeamAiSetup::version));
}

struct TeamConfig {
  std::optional<TeamAiSetup> stt;
  std::optional<TeamAiSetup> llm;
  bool operator==(const TeamConfig&) const = default;
};
constexpr auto json_schema(json::tag<TeamConfig>) {
  return json::record<TeamConfig>("TeamConfig", json::field("stt", &TeamConfig::stt).or_default(),
                                  json::field("llm", &TeamConfig::llm).or_default());
}

struct OverlappingRecording {
  std::string user_id;
  std::string user_name;
  std::string device_name;
  std::string session_id;
  std::uint64_t started_at_s = 0;
  std::optional<std::uint64_t> ended_at_s;  // none while they are still recording
  std::uint64_t overlap_s = 0;
  bool operator==(const OverlappingRecording&) const = default;
};
constexpr auto json_schema(json::tag<OverlappingRecording>) {
  return json::record<OverlappingRecording>(
      "OverlappingRecording", json::field("user_id", &OverlappingRecording::user_id),
      json::field("user_name", &OverlappingRecording::user_name),
      json::field("device_name", &OverlappingRecording::device_name),
      json::field("session_id", &OverlappingRecording::session_id),
      json::field("started_at_s", &OverlappingRecording::started_at_s),
      json::field("ended_at_s", &OverlappingRecording::ended_at_s),
      json::field("overlap_s", &OverlappingRecording::overlap_s));
}

// Replies of the backend, read only.
struct MeetingIdReply {  // "/invites/create" (CreatedMeeting) and "/invites/respond" (RespondReply)
  std::string meeting_id;
};
constexpr auto json_schema(json::tag<MeetingIdReply>) {
  return json::record<MeetingIdReply>("MeetingIdReply", json::field("meeting_id", &MeetingIdReply::meeting_id));
}
struct StatusReply {
  std::vector<InviteStatusEntry> invites;
};
constexpr auto json_schema(json::tag<StatusReply>) {
  return json::record<StatusReply>("StatusReply", json::field("invites", &StatusReply::invites));
}
struct MembersReply {
  std::vector<Member> members;
};
constexpr auto json_schema(json::tag<MembersReply>) {
  return json::record<MembersReply>("MembersReply", json::field("members", &MembersReply::members));
}
struct FinishReply {
  std::vector<OverlappingRecording> overlaps;
};
constexpr auto json_schema(json::tag<FinishReply>) {
  return json::record<FinishReply>("FinishReply", json::field("overlaps", &FinishReply::overlaps));
}
struct LinkReply {
  std::string meeting_id;
  std::string host_user_id;
};
constexpr auto json_schema(json::tag<LinkReply>) {
  return json::record<LinkReply>("LinkReply", json::field("meeting_id", &LinkReply::meeting_id),
                                 json::field("host_user_id", &LinkReply::host_user_id));
}

}  // namespace brevanto_upload
