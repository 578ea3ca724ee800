#pragma once
// A session folder's "_meta.json": read strictly, handed to the front end with every key present.
//
// Reading: camelCase keys matched exactly, unknown keys skipped, a repeated key fails, the object
// or an array of exactly eight values in field order, nesting at most 127, nothing but white space
// after the value. Nothing in the system writes the file.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.hpp>
#include <nlohmann/json.hpp>

namespace fs_sync_core {

struct SessionMetaParticipant {
  std::string id;
  std::string user_id;
  std::string session_id;
  std::string human_id;
  std::string source;
  friend bool operator==(const SessionMetaParticipant&, const SessionMetaParticipant&) = default;
};

constexpr auto json_schema(json::tag<SessionMetaParticipant>) {
  using P = SessionMetaParticipant;
  return json::record<P>("SessionMetaParticipant", json::field("id", &P::id), json::field("userId", &P::user_id),
                         json::field("sessionId", &P::session_id), json::field("humanId", &P::human_id),
                         json::field("source", &P::source));
}

struct SessionMetaData {
  std::string id;
  std::string user_id;
  std::optional<std::string> created_at;
  std::optional<std::string> title;
  std::optional<nlohmann::json> event;  // kept as read; never a held null
  std::optional<std::string> event_id;
  std::vector<SessionMetaParticipant> participants;
  std::vector<std::string> tags;
  friend bool operator==(const SessionMetaData&, const SessionMetaData&) = default;
};

constexpr auto json_schema(json::tag<SessionMetaData>) {
  using M = SessionMetaData;
  return json::record<M>("SessionMetaData", json::field("id", &M::id), json::field("userId", &M::user_id),
                         json::field("createdAt", &M::created_at), json::field("title", &M::title),
                         json::field("event", &M::event), json::field("eventId", &M::event_id),
                         json::field("participants", &M::participants), json::field("tags", &M::tags));
}

// The file's form: `participants` and `tags` may be absent or null.
struct SessionMetaDataInput {
  std::string id;
  std::string user_id;
  std::optional<std::string> created_at;
  std::optional<std::string> title;
  std::optional<nlohmann::json> event;
  std::optional<std::string> event_id;
  std::optional<std::vector<SessionMetaParticipant>> participants;
  std::optional<std::vector<std::string>> tags;
};

constexpr auto json_schema(json::tag<SessionMetaDataInput>) {
  using M = SessionMetaDataInput;
  return json::record<M>("SessionMetaDataInput", json::field("id", &M::id), json::field("userId", &M::user_id),
                         json::field("createdAt", &M::created_at), json::field("title", &M::title),
                         json::field("event", &M::event), json::field("eventId", &M::event_id),
                         json::field("participants", &M::participants), json::field("tags", &M::tags));
}

// The whole text of a "_meta.json"; the error's message is never shown to anyone.
std::expected<SessionMetaData, json::Error> parse_session_meta(std::string_view text);

}  // namespace fs_sync_core
