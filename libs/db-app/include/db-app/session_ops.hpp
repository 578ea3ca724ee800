#pragma once
// Reads of the application database about one session.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// One participant of a session, with the current name, e-mail address, job title and organisation of
// the person it is linked to. Every field is text; an absent value is empty.
struct SessionParticipantRow {
  std::string id;
  std::string workspace_id;
  std::string owner_user_id;
  std::string session_id;
  std::string human_id;      // empty: not linked to a person
  std::string display_name;  // the live person's non-empty name, else the participant's own
  std::string email;         // the live person's non-empty address, else the participant's own
  std::string role;
  std::string source;        // never "excluded"
  std::string job_title;          // empty without a live person
  std::string organization_id;    // the live person's organisation id, even when that organisation is gone
  std::string organization_name;  // empty unless that organisation exists and is not deleted
  std::string metadata_json;      // unparsed
  std::string created_at;
  std::string updated_at;

  bool operator==(const SessionParticipantRow&) const = default;
};

// The live participants of a live session, by creation time then id; empty when the session does not
// exist or is deleted. Runs on a connection of the pool or inside an open transaction; writes nothing.
std::expected<std::vector<SessionParticipantRow>, db_core::Error> participants_lookup(db_core::Connection& conn,
                                                                                      const std::string& session_id);

// One row of `sessions` as the meeting reads use it. The JSON columns stay unparsed text.
struct SessionRow {
  std::string id;
  std::string workspace_id;
  std::string owner_user_id;
  std::string title;
  std::string kind;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string started_at;  // empty when not set
  std::string ended_at;    // empty when not set
  std::string timezone;
  std::string language;
  std::string event_id;
  std::string external_event_id;
  std::string external_provider;
  std::string series_id;
  std::string source_apps_json;  // a JSON array
  std::string event_json;        // JSON, empty when none
  std::string folder_path;
  std::string slug;
  std::string metadata_json;  // a JSON object
  std::int64_t locked = 0;    // non-zero: the note's content is shown only after device authentication

  bool operator==(const SessionRow&) const = default;
};

// The select list of SessionRow, for any query over `sessions` that wants the whole row.
inline constexpr std::string_view kSessionRowColumns =
    "id, workspace_id, owner_user_id, title, kind, status, created_at, updated_at, started_at, ended_at, "
    "timezone, language, event_id, external_event_id, external_provider, series_id, source_apps_json, "
    "event_json, folder_path, slug, metadata_json, locked";

// Decodes the current row by column name: text columns take text or NULL (read as empty), `locked` an
// integer or NULL (read as 0); a missing column or another storage class fails the whole row.
std::expected<SessionRow, db_core::Error> decode_session_row(const db_core::Statement& row);

// The live session with exactly this id (ids compare byte for byte); nothing when it does not exist or
// is deleted.
std::expected<std::optional<SessionRow>, db_core::Error> load_session_row(db_core::Connection& conn,
                                                                          const std::string& session_id);

// The ids of the sessions whose recordings the audio retention keeps, in no particular order: every live
// session, every one deleted after `deleted_after_ms` (ms since 1970: a deleted session's retention
// counts from its deletion, so that restoring it brings its recording back), and every one whose
// deletion time cannot be read. Writes nothing.
std::expected<std::vector<std::string>, db_core::Error> retained_session_ids(db_core::Connection& conn,
                                                                            std::uint64_t deleted_after_ms);

}  // namespace db_app
