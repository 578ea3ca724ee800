#include "db-app/session_ops.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "db-core/rows.hpp"

namespace db_app {

namespace {

constexpr std::string_view kParticipantsQuery = R"(SELECT
    participant.id,
    participant.workspace_id,
    participant.owner_user_id,
    participant.session_id,
    participant.human_id,
    COALESCE(NULLIF(human.name, ''), participant.display_name) AS display_name,
    COALESCE(NULLIF(human.email, ''), participant.email) AS email,
    participant.role,
    participant.source,
    COALESCE(human.job_title, '') AS job_title,
    COALESCE(human.organization_id, '') AS organization_id,
    COALESCE(organization.name, '') AS organization_name,
    participant.metadata_json,
    participant.created_at,
    participant.updated_at
FROM session_participants AS participant
JOIN sessions AS session ON session.id = participant.session_id AND session.deleted_at IS NULL
LEFT JOIN humans AS human ON human.id = participant.human_id AND human.deleted_at IS NULL
LEFT JOIN organizations AS organization
    ON organization.id = human.organization_id AND organization.deleted_at IS NULL
 WHERE participant.session_id = ? AND participant.deleted_at IS NULL AND participant.source <> 'excluded'
ORDER BY participant.created_at, participant.id)";

std::expected<SessionParticipantRow, db_core::Error> read_participant(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  SessionParticipantRow out;
  const std::pair<std::string_view, std::string*> columns[] = {
      {"id", &out.id},
      {"workspace_id", &out.workspace_id},
      {"owner_user_id", &out.owner_user_id},
      {"session_id", &out.session_id},
      {"human_id", &out.human_id},
      {"display_name", &out.display_name},
      {"email", &out.email},
      {"role", &out.role},
      {"source", &out.source},
      {"job_title", &out.job_title},
      {"organization_id", &out.organization_id},
      {"organization_name", &out.organization_name},
      {"metadata_json", &out.metadata_json},
      {"created_at", &out.created_at},
      {"updated_at", &out.updated_at},
  };
  for (const auto& [name, field] : columns) {
    auto value = read.text(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return out;
}

const std::string kSessionLookup =
    std::string("SELECT ") + std::string(kSessionRowColumns) + " FROM sessions" + " WHERE id = ?" +
    " AND deleted_at IS NULL LIMIT 1";

}  // namespace

std::expected<SessionRow, db_core::Error> decode_session_row(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  SessionRow out;
  const std::pair<std::string_view, std::string*> columns[] = {
      {"id", &out.id},
      {"workspace_id", &out.workspace_id},
      {"owner_user_id", &out.owner_user_id},
      {"title", &out.title},
      {"kind", &out.kind},
      {"status", &out.status},
      {"created_at", &out.created_at},
      {"updated_at", &out.updated_at},
      {"started_at", &out.started_at},
      {"ended_at", &out.ended_at},
      {"timezone", &out.timezone},
      {"language", &out.language},
      {"event_id", &out.event_id},
      {"external_event_id", &out.external_event_id},
      {"external_provider", &out.external_provider},
      {"series_id", &out.series_id},
      {"source_apps_json", &out.source_apps_json},
      {"event_json", &out.event_json},
      {"folder_path", &out.folder_path},
      {"slug", &out.slug},
      {"metadata_json", &out.metadata_json},
  };
  for (const auto& [name, field] : columns) {
    auto value = read.optional_text(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value).value_or("");
  }
  auto locked = read.optional_integer("locked");
  if (!locked) return std::unexpected(locked.error());
  out.locked = locked->value_or(0);
  return out;
}

std::expected<std::optional<SessionRow>, db_core::Error> load_session_row(db_core::Connection& conn,
                                                                          const std::string& session_id) {
  auto statement = db_core::prepare_bound(conn, kSessionLookup, {session_id});
  if (!statement) return std::unexpected(statement.error());
  return db_core::first_row<SessionRow>(std::move(*statement), decode_session_row);
}

std::expected<std::vector<SessionParticipantRow>, db_core::Error> participants_lookup(db_core::Connection& conn,
                                                                                      const std::string& session_id) {
  auto statement = db_core::prepare_bound(conn, kParticipantsQuery, {session_id});
  if (!statement) return std::unexpected(statement.error());
  return db_core::collect_rows<SessionParticipantRow>(std::move(*statement), read_participant);
}

std::expected<std::vector<std::string>, db_core::Error> retained_session_ids(db_core::Connection& conn,
                                                                            std::uint64_t deleted_after_ms) {
  // deleted_at is an ISO 8601 text; julianday() reads it (NULL when it cannot), 2440587.5 is 1970-01-01;
  // rounded to whole milliseconds, which the day fraction holds only approximately.
  static constexpr std::string_view kRetained =
      "SELECT id FROM sessions WHERE deleted_at IS NULL OR julianday(deleted_at) IS NULL"
      " OR CAST(round((julianday(deleted_at) - 2440587.5) * 86400000.0) AS INTEGER) > ?";
  auto statement = db_core::prepare_bound(conn, kRetained, {static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                                deleted_after_ms, std::numeric_limits<std::int64_t>::max()))});
  if (!statement) return std::unexpected(statement.error());
  return db_core::collect_rows<std::string>(std::move(*statement), [](const db_core::Statement& row) {
    return db_core::ColumnReader(row).text("id");
  });
}

}  // namespace db_app
