#pragma once
// The reply of "/invites/pending": the invites waiting for this user's answer and the recording
// links the backend made for this device's sessions.
#include <json/json.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto_upload {

struct PendingInvite {
  std::string invite_id;
  std::string meeting_id;
  std::string host_user_id;
  std::string host_name;
  std::uint64_t expires_at_s = 0;
  bool operator==(const PendingInvite&) const = default;
};
constexpr auto json_schema(json::tag<PendingInvite>) {
  return json::record<PendingInvite>("PendingInvite", json::field("invite_id", &PendingInvite::invite_id),
                                     json::field("meeting_id", &PendingInvite::meeting_id),
                                     json::field("host_user_id", &PendingInvite::host_user_id),
                                     json::field("host_name", &PendingInvite::host_name),
                                     json::field("expires_at_s", &PendingInvite::expires_at_s));
}

struct RecordingLink {
  std::string session_id;
  std::string meeting_id;
  std::string host_user_id;
  bool operator==(const RecordingLink&) const = default;
};
constexpr auto json_schema(json::tag<RecordingLink>) {
  return json::record<RecordingLink>("RecordingLink", json::field("session_id", &RecordingLink::session_id),
                                     json::field("meeting_id", &RecordingLink::meeting_id),
                                     json::field("host_user_id", &RecordingLink::host_user_id));
}

struct PendingReply {
  std::vector<PendingInvite> invites;
  std::vector<RecordingLink> links;  // empty when absent
  bool operator==(const PendingReply&) const = default;
};
constexpr auto json_schema(json::tag<PendingReply>) {
  return json::record<PendingReply>("PendingReply", json::field("invites", &PendingReply::invites),
                                    json::field("links", &PendingReply::links).or_default());
}

// The reply body, by the strict rules (positions in the error texts).
std::expected<PendingReply, std::string> read_pending_reply(std::string_view body);
// From a parsed value: a 204 reply is read from null, which always fails.
std::expected<PendingReply, std::string> pending_reply_from_value(const nlohmann::json& value);

// Removes the entries no invite of the list names (ids compared byte for byte).
void retain_pending_invites(std::map<std::string, PendingInvite>& inbox, const std::vector<PendingInvite>& invites);

}  // namespace brevanto_upload
