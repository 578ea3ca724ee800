#pragma once
// Reads of the application database about one session.
#include <expected>
#include <string>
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

}  // namespace db_app
