// Writing one legacy row into its table: insert, probe, fill, existence.
#include <array>
#include <initializer_list>

#include <base/utf8.hpp>
#include <legacy-vault/row_helpers.hpp>

#include "db-app/legacy_import.hpp"
#include "legacy_import/sql.hpp"

namespace db_app {
namespace lv = legacy_vault;
using legacy_import::flag;
using legacy_import::optional_integer;
using legacy_import::optional_text;
using legacy_import::Values;

namespace {

constexpr std::string_view kWorkspace =
    "NULLIF((SELECT json_extract(value_json, '$.workspace_id') FROM sync_state WHERE id = "
    "'rezavoviv_workspace_binding'), '')";

struct Bound {
  std::string_view sql;
  Values values;
};

// --- inserts ---
// The statement text with the workspace lookup between its two halves.
std::string with_workspace(std::string_view head, std::string_view tail) {
  return std::string(head) + std::string(kWorkspace) + std::string(tail);
}

Bound insert_of(const lv::Calendar& r) {
  return {"INSERT INTO calendars (id, tracking_id_calendar, name, enabled, provider, source, color, connection_id) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
          {r.id, r.tracking_id_calendar, r.name, flag(r.enabled), r.provider, r.source, r.color, r.connection_id}};
}
Bound insert_of(const lv::Event& r) {
  return {"INSERT INTO events (id, tracking_id_event, calendar_id, title, started_at, ended_at, location, meeting_link, "
          "description, note, recurrence_series_id, has_recurrence_rules, is_all_day, provider, participants_json) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
          {r.id, r.tracking_id_event, r.calendar_id, r.title, r.started_at, r.ended_at, r.location, r.meeting_link,
           r.description, r.note, r.recurrence_series_id, flag(r.has_recurrence_rules), flag(r.is_all_day),
           r.provider, optional_text(r.participants_json)}};
}
Bound insert_of(const lv::Template& r) {
  return {"INSERT INTO templates (id, title, description, pinned, pin_order, category, targets_json, sections_json) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
          "description = excluded.description, pinned = excluded.pinned, pin_order = excluded.pin_order, "
          "category = excluded.category, targets_json = excluded.targets_json, sections_json = excluded.sections_json, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE templates.id LIKE 'default-%' AND templates.created_at = templates.updated_at",
          {r.id, r.title, r.description, flag(r.pinned), optional_integer(r.pin_order), optional_text(r.category),
           optional_text(r.targets_json), r.sections_json}};
}
Bound insert_of(const lv::Organization& r) {
  static const auto sql = with_workspace("INSERT INTO organizations (id, workspace_id, owner_user_id, name, memo, pinned, pin_order, "
                           "created_at, updated_at) VALUES (?, ",
                           ", ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING");
  return {sql,
          {r.id, r.owner_user_id, r.name, r.memo, flag(r.pinned), optional_integer(r.pin_order), r.created_at,
           r.created_at}};
}
Bound insert_of(const lv::Human& r) {
  static const auto sql = with_workspace("INSERT INTO humans (id, workspace_id, owner_user_id, organization_id, name, email, phone, "
                           "job_title, linkedin_username, memo, pinned, pin_order, created_at, updated_at) VALUES (?, ",
                           ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING");
  return {sql,
          {r.id, r.owner_user_id, r.organization_id, r.name, r.email, r.phone, r.job_title, r.linkedin_username,
           r.memo, flag(r.pinned), optional_integer(r.pin_order), r.created_at, r.created_at}};
}
Bound insert_of(const lv::Session& r) {
  static const auto sql = with_workspace("INSERT INTO sessions (id, workspace_id, owner_user_id, title, created_at, updated_at, "
                           "started_at, ended_at, event_id, external_event_id, external_provider, series_id, "
                           "event_json, metadata_json, folder_path) VALUES (?, ",
                           ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING");
  return {sql,
          {r.id, r.owner_user_id, r.title, r.created_at, r.created_at, r.started_at, r.ended_at, r.event_id,
           r.external_event_id, r.external_provider, r.series_id, r.event_json, r.metadata_json, r.folder_path}};
}
Bound insert_of(const lv::SessionDocument& r) {
  return {"INSERT INTO session_documents (id, workspace_id, session_id, kind, template_id, title, body_format, body, "
          "source_hash, sort_order, created_by, updated_by, created_at, updated_at, generation_metadata_json) "
          "SELECT ?, session.workspace_id, session.id, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? FROM sessions AS session "
          "WHERE session.id = ? AND session.deleted_at IS NULL ON CONFLICT(id) DO NOTHING",
          {r.id, r.kind, r.template_id, r.title, r.body_format, r.body, r.source_hash, r.sort_order, r.created_by,
           r.created_by, r.created_at, r.updated_at, r.generation_metadata_json, r.session_id}};
}
Bound insert_of(const lv::Transcript& r) {
  return {"INSERT INTO transcripts (id, workspace_id, owner_user_id, session_id, started_at_ms, ended_at_ms, memo, "
          "words_json, speaker_hints_json, created_at, updated_at, metadata_json) "
          "SELECT ?, session.workspace_id, ?, session.id, ?, ?, ?, ?, ?, ?, ?, ? FROM sessions AS session "
          "WHERE session.id = ? AND session.deleted_at IS NULL ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.started_at_ms, optional_integer(r.ended_at_ms), r.memo, r.words_json,
           r.speaker_hints_json, r.created_at, r.created_at, r.metadata_json, r.session_id}};
}
Bound insert_of(const lv::SessionParticipant& r) {
  return {"INSERT INTO session_participants (id, workspace_id, owner_user_id, session_id, human_id, source) "
          "SELECT ?, session.workspace_id, ?, session.id, ?, ? FROM sessions AS session "
          "WHERE session.id = ? AND session.deleted_at IS NULL ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.human_id, r.source, r.session_id}};
}
Bound insert_of(const lv::ActionItem& r) {
  return {"INSERT INTO action_items (id, workspace_id, created_by, session_id, source_type, source_id, source_order, "
          "status, text, body_json, due_at) SELECT ?, session.workspace_id, ?, session.id, ?, ?, ?, ?, ?, ?, ? "
          "FROM sessions AS session WHERE session.id = ? AND session.deleted_at IS NULL ON CONFLICT(id) DO NOTHING",
          {r.id, r.created_by, r.source_type, r.source_id, r.source_order, r.status, r.text, r.body_json, r.due_at,
           r.session_id}};
}
Bound insert_of(const lv::SessionAttachment& r) {
  return {"INSERT INTO session_attachments (id, workspace_id, session_id, filename, relative_path, content_type, "
          "size_bytes, sha256, source_type, source_id) SELECT ?, session.workspace_id, session.id, ?, ?, ?, ?, ?, "
          "'legacy_file', ? FROM sessions AS session WHERE session.id = ? AND session.deleted_at IS NULL "
          "ON CONFLICT(id) DO NOTHING",
          {r.id, r.filename, r.relative_path, r.content_type, r.size_bytes, r.sha256, r.source_id, r.session_id}};
}
Bound insert_of(const lv::Tag& r) {
  return {"INSERT INTO tags (id, owner_user_id, name) VALUES (?, ?, ?) ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.name}};
}
Bound insert_of(const lv::SessionTag& r) {
  return {"INSERT INTO session_tags (id, owner_user_id, session_id, tag_id) SELECT ?, ?, session.id, ? "
          "FROM sessions AS session WHERE session.id = ? AND session.deleted_at IS NULL ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.tag_id, r.session_id}};
}
Bound insert_of(const lv::ChatGroup& r) {
  return {"INSERT INTO chat_groups (id, owner_user_id, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.title, r.created_at, r.created_at}};
}
Bound insert_of(const lv::ChatMessage& r) {
  return {"INSERT INTO chat_messages (id, chat_group_id, owner_user_id, role, content, metadata_json, parts_json, "
          "status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
          {r.id, r.chat_group_id, r.owner_user_id, r.role, r.content, r.metadata_json, r.parts_json, r.status,
           r.created_at, r.created_at}};
}
Bound insert_of(const lv::DailyNote& r) {
  return {"INSERT INTO daily_notes (id, owner_user_id, note_date, body_format, body) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT(id) DO NOTHING",
          {r.id, r.owner_user_id, r.note_date, r.body_format, r.body}};
}
Bound insert_of(const lv::AppSetting& r) {
  return {"INSERT INTO app_settings (id, value_json) VALUES (?, ?) ON CONFLICT(id) DO NOTHING", {r.id, r.value_json}};
}

// --- probes ---
// "SELECT EXISTS(SELECT 1 FROM <table> WHERE id = ? AND <column> IS ? ... [AND deleted_at IS NULL])".
std::string probe_sql(std::string_view table, std::initializer_list<std::string_view> columns, bool live_only) {
  std::string sql = "SELECT EXISTS(SELECT 1 FROM " + std::string(table) + " WHERE id = ?";
  for (auto column : columns) sql += " AND " + std::string(column) + " IS ?";
  if (live_only) sql += " AND deleted_at IS NULL";
  return sql + ")";
}

Bound probe_of(const lv::Calendar& r) {
  static const auto sql = probe_sql("calendars", {"tracking_id_calendar", "name", "enabled", "provider", "source",
                                                  "color", "connection_id"}, false);
  return {sql, {r.id, r.tracking_id_calendar, r.name, flag(r.enabled), r.provider, r.source, r.color, r.connection_id}};
}
Bound probe_of(const lv::Event& r) {
  static const auto sql = probe_sql("events", {"tracking_id_event", "calendar_id", "title", "started_at", "ended_at",
                                               "location", "meeting_link", "description", "note",
                                               "recurrence_series_id", "has_recurrence_rules", "is_all_day",
                                               "provider", "participants_json"}, false);
  return {sql,
          {r.id, r.tracking_id_event, r.calendar_id, r.title, r.started_at, r.ended_at, r.location, r.meeting_link,
           r.description, r.note, r.recurrence_series_id, flag(r.has_recurrence_rules), flag(r.is_all_day),
           r.provider, optional_text(r.participants_json)}};
}
Bound probe_of(const lv::Template& r) {
  static const auto sql = probe_sql("templates", {"title", "description", "pinned", "pin_order", "category",
                                                  "targets_json", "sections_json"}, false);
  return {sql, {r.id, r.title, r.description, flag(r.pinned), optional_integer(r.pin_order), optional_text(r.category),
                optional_text(r.targets_json), r.sections_json}};
}
Bound probe_of(const lv::Organization& r) {
  static const auto sql = probe_sql("organizations", {"owner_user_id", "name", "memo", "pinned", "pin_order"}, false);
  return {sql, {r.id, r.owner_user_id, r.name, r.memo, flag(r.pinned), optional_integer(r.pin_order)}};
}
Bound probe_of(const lv::Human& r) {
  static const auto sql = probe_sql("humans", {"owner_user_id", "organization_id", "name", "email", "phone",
                                               "job_title", "linkedin_username", "memo", "pinned", "pin_order"}, false);
  return {sql, {r.id, r.owner_user_id, r.organization_id, r.name, r.email, r.phone, r.job_title, r.linkedin_username,
                r.memo, flag(r.pinned), optional_integer(r.pin_order)}};
}
Bound probe_of(const lv::Session& r) {
  static const auto sql = probe_sql("sessions", {"owner_user_id", "title", "created_at", "started_at", "ended_at",
                                                 "event_id", "external_event_id", "external_provider", "series_id",
                                                 "event_json", "metadata_json", "folder_path"}, true);
  return {sql, {r.id, r.owner_user_id, r.title, r.created_at, r.started_at, r.ended_at, r.event_id,
                r.external_event_id, r.external_provider, r.series_id, r.event_json, r.metadata_json, r.folder_path}};
}
Bound probe_of(const lv::SessionDocument& r) {
  static const auto sql = probe_sql("session_documents", {"session_id", "kind", "template_id", "title", "body_format",
                                                          "body", "source_hash", "sort_order", "created_by",
                                                          "created_at", "updated_at", "generation_metadata_json"}, true);
  return {sql, {r.id, r.session_id, r.kind, r.template_id, r.title, r.body_format, r.body, r.source_hash, r.sort_order,
                r.created_by, r.created_at, r.updated_at, r.generation_metadata_json}};
}
Bound probe_of(const lv::Transcript& r) {
  static const auto sql = probe_sql("transcripts", {"owner_user_id", "session_id", "started_at_ms", "ended_at_ms",
                                                    "memo", "words_json", "speaker_hints_json", "created_at",
                                                    "metadata_json"}, true);
  return {sql, {r.id, r.owner_user_id, r.session_id, r.started_at_ms, optional_integer(r.ended_at_ms), r.memo,
                r.words_json, r.speaker_hints_json, r.created_at, r.metadata_json}};
}
Bound probe_of(const lv::SessionParticipant& r) {
  static const auto sql = probe_sql("session_participants", {"owner_user_id", "session_id", "human_id", "source"}, true);
  return {sql, {r.id, r.owner_user_id, r.session_id, r.human_id, r.source}};
}
Bound probe_of(const lv::ActionItem& r) {
  static const auto sql = probe_sql("action_items", {"created_by", "session_id", "source_type", "source_id",
                                                     "source_order", "status", "text", "body_json", "due_at"}, true);
  return {sql, {r.id, r.created_by, r.session_id, r.source_type, r.source_id, r.source_order, r.status, r.text,
                r.body_json, r.due_at}};
}
Bound probe_of(const lv::SessionAttachment& r) {
  static const auto sql = probe_sql("session_attachments", {"session_id", "filename", "relative_path", "content_type",
                                                            "size_bytes", "sha256", "source_id"}, true);
  return {sql, {r.id, r.session_id, r.filename, r.relative_path, r.content_type, r.size_bytes, r.sha256, r.source_id}};
}
Bound probe_of(const lv::Tag& r) {
  static const auto sql = probe_sql("tags", {"owner_user_id", "name"}, false);
  return {sql, {r.id, r.owner_user_id, r.name}};
}
Bound probe_of(const lv::SessionTag& r) {
  static const auto sql = probe_sql("session_tags", {"owner_user_id", "session_id", "tag_id"}, true);
  return {sql, {r.id, r.owner_user_id, r.session_id, r.tag_id}};
}
Bound probe_of(const lv::ChatGroup& r) {
  static const auto sql = probe_sql("chat_groups", {"owner_user_id", "title", "created_at"}, true);
  return {sql, {r.id, r.owner_user_id, r.title, r.created_at}};
}
Bound probe_of(const lv::ChatMessage& r) {
  static const auto sql = probe_sql("chat_messages", {"chat_group_id", "owner_user_id", "role", "content",
                                                      "metadata_json", "parts_json", "status", "created_at"}, true);
  return {sql, {r.id, r.chat_group_id, r.owner_user_id, r.role, r.content, r.metadata_json, r.parts_json, r.status,
                r.created_at}};
}
Bound probe_of(const lv::DailyNote& r) {
  static const auto sql = probe_sql("daily_notes", {"owner_user_id", "note_date", "body_format", "body"}, true);
  return {sql, {r.id, r.owner_user_id, r.note_date, r.body_format, r.body}};
}
Bound probe_of(const lv::AppSetting& r) {
  static const auto sql = probe_sql("app_settings", {"value_json"}, false);
  return {sql, {r.id, r.value_json}};
}

// --- fills ---
enum class Fill { filled, retained, undecided };

bool blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

struct StoredText {
  std::vector<std::string> columns;
  bool deleted = false;
};

// The text columns of the row with `id` (NULL text fails, as the schema never stores it) and whether
// it is deleted; none when there is no such row.
std::expected<std::optional<StoredText>, db_core::Error> read_stored(db_core::Connection& conn, std::string_view sql,
                                                                     std::string_view id, int text_columns) {
  auto stmt = legacy_import::bound(conn, sql, {id});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredText>{};
  StoredText out;
  for (int i = 0; i < text_columns; ++i) {
    if (stmt->column_type(i) != db_core::ValueType::text) {
      return std::unexpected(db_core::Error::other("error occurred while decoding column " + std::to_string(i) +
                                                   ": mismatched types; expected TEXT"));
    }
    out.columns.push_back(stmt->column_text(i));
  }
  out.deleted = stmt->column_type(text_columns) != db_core::ValueType::null;
  return std::optional<StoredText>(std::move(out));
}

std::expected<Fill, db_core::Error> filled_if_one(std::expected<std::int64_t, db_core::Error> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed == 1 ? Fill::filled : Fill::undecided;
}

std::expected<Fill, db_core::Error> fill_session(db_core::Connection& conn, const lv::Session& r) {
  if (r.import_note) return Fill::undecided;
  auto stored = read_stored(conn, "SELECT metadata_json, deleted_at FROM sessions WHERE id = ?", r.id, 1);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->deleted) return Fill::undecided;
  const auto& metadata = (*stored)->columns[0];
  if (!lv::session_metadata_is_recovery_placeholder(metadata)) return Fill::undecided;
  return filled_if_one(legacy_import::execute(
      conn,
      "UPDATE sessions SET owner_user_id = ?, title = ?, created_at = ?, updated_at = ?, started_at = ?, ended_at = ?, "
      "event_id = ?, external_event_id = ?, external_provider = ?, series_id = ?, event_json = ?, metadata_json = ?, "
      "folder_path = ? WHERE id = ? AND metadata_json IS ? AND deleted_at IS NULL",
      {r.owner_user_id, r.title, r.created_at, r.created_at, r.started_at, r.ended_at, r.event_id, r.external_event_id,
       r.external_provider, r.series_id, r.event_json, r.metadata_json, r.folder_path, r.id, metadata}));
}

std::expected<Fill, db_core::Error> fill_document(db_core::Connection& conn, const lv::SessionDocument& l) {
  auto stored = read_stored(conn,
                            "SELECT session_id, title, body_format, body, deleted_at FROM session_documents WHERE id = ?",
                            l.id, 4);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->deleted || (*stored)->columns[0] != l.session_id) return Fill::undecided;
  const auto& e_title = (*stored)->columns[1];
  const auto& e_format = (*stored)->columns[2];
  const auto& e_body = (*stored)->columns[3];
  const bool e_empty = lv::legacy_document_body_is_empty(e_format, e_body);
  const bool l_empty = lv::legacy_document_body_is_empty(l.body_format, l.body);
  if (!e_empty && l_empty) return Fill::retained;
  const bool titles_agree = blank(e_title) || blank(l.title) || e_title == l.title;
  const bool bodies_agree = e_empty || lv::legacy_document_same_body(e_format, e_body, l);
  if (!titles_agree || !bodies_agree) return Fill::undecided;
  if (e_empty && !l_empty) {
    return filled_if_one(legacy_import::execute(
        conn,
        "UPDATE session_documents SET kind = ?, template_id = ?, title = CASE WHEN ? THEN title ELSE ? END, "
        "body_format = ?, body = ?, source_hash = ?, sort_order = ?, "
        "created_by = CASE WHEN ? = '' THEN created_by ELSE ? END, "
        "updated_by = CASE WHEN ? = '' THEN updated_by ELSE ? END, "
        "created_at = CASE WHEN ? = '' THEN created_at ELSE ? END, "
        "updated_at = CASE WHEN ? = '' THEN updated_at ELSE ? END "
        "WHERE id = ? AND session_id = ? AND title IS ? AND body_format IS ? AND body IS ? AND deleted_at IS NULL",
        {l.kind, l.template_id, flag(blank(l.title)), l.title, l.body_format, l.body, l.source_hash, l.sort_order,
         l.created_by, l.created_by, l.created_by, l.created_by, l.created_at, l.created_at, l.updated_at,
         l.updated_at, l.id, l.session_id, e_title, e_format, e_body}));
  }
  if (blank(e_title) && !blank(l.title)) {
    return filled_if_one(legacy_import::execute(
        conn,
        "UPDATE session_documents SET title = ? WHERE id = ? AND session_id = ? AND title IS ? AND body_format IS ? "
        "AND body IS ? AND deleted_at IS NULL",
        {l.title, l.id, l.session_id, e_title, e_format, e_body}));
  }
  return Fill::retained;
}

std::expected<Fill, db_core::Error> fill_transcript(db_core::Connection& conn, const lv::Transcript& l) {
  auto stored = read_stored(
      conn, "SELECT session_id, memo, words_json, speaker_hints_json, deleted_at FROM transcripts WHERE id = ?", l.id, 4);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->deleted || (*stored)->columns[0] != l.session_id) return Fill::undecided;
  const auto& e_memo = (*stored)->columns[1];
  const auto& e_words = (*stored)->columns[2];
  const auto& e_hints = (*stored)->columns[3];
  if (lv::legacy_transcript_is_empty(l.memo, l.words_json, l.speaker_hints_json) ||
      lv::legacy_transcript_same_content(e_memo, e_words, e_hints, l)) {
    return Fill::retained;
  }
  if (!lv::legacy_transcript_is_empty(e_memo, e_words, e_hints)) return Fill::undecided;
  return filled_if_one(legacy_import::execute(
      conn,
      "UPDATE transcripts SET owner_user_id = CASE WHEN owner_user_id = '' THEN ? ELSE owner_user_id END, "
      "started_at_ms = ?, ended_at_ms = ?, memo = ?, words_json = ?, speaker_hints_json = ?, "
      "created_at = CASE WHEN ? = '' THEN created_at ELSE ? END, "
      "updated_at = CASE WHEN ? = '' THEN updated_at ELSE ? END "
      "WHERE id = ? AND session_id = ? AND memo IS ? AND words_json IS ? AND speaker_hints_json IS ? "
      "AND deleted_at IS NULL",
      {l.owner_user_id, l.started_at_ms, optional_integer(l.ended_at_ms), l.memo, l.words_json, l.speaker_hints_json,
       l.created_at, l.created_at, l.created_at, l.created_at, l.id, l.session_id, e_memo, e_words, e_hints}));
}

std::expected<Fill, db_core::Error> legacy_import_fill(db_core::Connection& conn, const lv::LegacyRow& row) {
  if (const auto* s = std::get_if<lv::Session>(&row)) return fill_session(conn, *s);
  if (const auto* d = std::get_if<lv::SessionDocument>(&row)) return fill_document(conn, *d);
  if (const auto* t = std::get_if<lv::Transcript>(&row)) return fill_transcript(conn, *t);
  return Fill::undecided;
}

std::expected<bool, db_core::Error> legacy_import_target_exists(db_core::Connection& conn, const lv::LegacyRow& row) {
  if (std::holds_alternative<lv::Session>(row)) {
    return legacy_import::select_flag(conn, "SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ? AND deleted_at IS NULL)",
                                      {lv::legacy_row_id(row)});
  }
  static const auto statements = [] {
    std::array<std::string, lv::kLegacyRowKinds> sql;
    for (std::size_t kind = 0; kind < sql.size(); ++kind) {
      sql[kind] = "SELECT EXISTS(SELECT 1 FROM " + std::string(lv::legacy_row_table_name(kind)) + " WHERE id = ?)";
    }
    return sql;
  }();
  return legacy_import::select_flag(conn, statements[row.index()], {lv::legacy_row_id(row)});
}

}  // namespace

std::string_view import_outcome_text(ImportOutcome outcome) {
  static constexpr std::array<std::string_view, 7> texts{
      "inserted", "matched", "filled_from_legacy", "retained_existing", "conflict", "missing_dependency", "dry_run"};
  return texts.at(static_cast<std::size_t>(outcome));
}

std::expected<bool, db_core::Error> legacy_import_probe(db_core::Connection& conn, const lv::LegacyRow& row) {
  auto probe = std::visit([](const auto& r) { return probe_of(r); }, row);
  return legacy_import::select_flag(conn, probe.sql, probe.values);
}

std::expected<ImportOutcome, db_core::Error> legacy_import_upsert(db_core::Connection& conn, const lv::LegacyRow& row) {
  // Settings from a legacy file are written under their one id only, so that no other key (the sync
  // binding, consent flags) can be planted from the library.
  if (const auto* setting = std::get_if<lv::AppSetting>(&row); setting && setting->id != lv::kLegacySettingsId) {
    return ImportOutcome::conflict;
  }
  auto insert = std::visit([](const auto& r) { return insert_of(r); }, row);
  auto changed = legacy_import::execute(conn, insert.sql, insert.values);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed != 0) return ImportOutcome::inserted;

  auto identical = legacy_import_probe(conn, row);
  if (!identical) return std::unexpected(std::move(identical.error()));
  if (*identical) return ImportOutcome::matched;

  auto fill = legacy_import_fill(conn, row);
  if (!fill) return std::unexpected(std::move(fill.error()));
  if (*fill == Fill::filled) return ImportOutcome::filled_from_legacy;
  if (*fill == Fill::retained) return ImportOutcome::retained_existing;

  auto exists = legacy_import_target_exists(conn, row);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return ImportOutcome::missing_dependency;
  const auto* session = std::get_if<lv::Session>(&row);
  if (row.index() <= 2 || (session && session->import_note)) return ImportOutcome::retained_existing;
  return ImportOutcome::conflict;
}

std::expected<void, db_core::Error> legacy_import_record_item_error(db_core::Connection& conn, std::string_view item_id,
                                                                    std::string_view run_id,
                                                                    std::string_view source_path,
                                                                    std::string_view source_kind,
                                                                    std::string_view source_sha256,
                                                                    std::string_view error) {
  auto done = legacy_import::execute(
      conn,
      "INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status, "
      "discovered_count, skipped_count, error, completed_at) VALUES (?, ?, ?, ?, ?, 'error', 1, 1, ?, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      {item_id, run_id, source_path, source_kind, source_sha256, error});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace db_app
