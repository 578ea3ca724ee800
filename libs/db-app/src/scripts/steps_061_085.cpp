// Migration scripts, list positions 61 to 85.
#include "scripts/capture_triggers.hpp"
#include "scripts/steps.hpp"

namespace db_app::scripts {
namespace {

constexpr std::string_view session_consent_evidence_sql = R"sql(CREATE TABLE IF NOT EXISTS session_disclosure_attempts (
    id TEXT PRIMARY KEY CHECK (id = trim(id) AND length(id) BETWEEN 1 AND 128),
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) BETWEEN 1 AND 128),
    attempted_at TEXT NOT NULL CHECK (attempted_at = trim(attempted_at) AND length(attempted_at) > 0),
    platform TEXT NOT NULL DEFAULT 'unknown' CHECK (
        platform IN ('slack_huddle', 'zoom', 'google_meet', 'teams', 'webex', 'browser', 'unknown')
    ),
    surface TEXT NOT NULL DEFAULT '' CHECK (length(surface) <= 128),
    message_version TEXT NOT NULL DEFAULT 'corvane-disclosure-v1' CHECK (length(message_version) BETWEEN 1 AND 64),
    message TEXT NOT NULL DEFAULT '' CHECK (length(CAST(message AS BLOB)) <= 4096),
    delivery TEXT NOT NULL CHECK (delivery IN ('sent', 'not_sent', 'cancelled')),
    failure_reason TEXT NOT NULL DEFAULT '' CHECK (length(CAST(failure_reason AS BLOB)) <= 2048),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_disclosure_attempts_session ON session_disclosure_attempts (session_id, attempted_at);

CREATE TABLE IF NOT EXISTS session_participant_consent (
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) BETWEEN 1 AND 128),
    participant_key TEXT NOT NULL CHECK (participant_key = trim(participant_key) AND length(participant_key) BETWEEN 1 AND 256),
    status TEXT NOT NULL CHECK (status IN ('unknown', 'consented', 'declined')),
    source TEXT NOT NULL CHECK (source IN ('explicit_chat_reply', 'explicit_ui', 'unseen')),
    updated_at TEXT NOT NULL CHECK (updated_at = trim(updated_at) AND length(updated_at) > 0),
    PRIMARY KEY (session_id, participant_key)
) STRICT;
)sql";

constexpr std::string_view session_proposals_sql = R"sql(CREATE TABLE IF NOT EXISTS session_proposals (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT '',
    target_id TEXT NOT NULL DEFAULT '',
    base_updated_at TEXT NOT NULL DEFAULT '',
    current_markdown TEXT NOT NULL DEFAULT '',
    proposed_markdown TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    source TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_proposals_session_status ON session_proposals (session_id, status, created_at);
CREATE INDEX IF NOT EXISTS idx_session_proposals_status_created ON session_proposals (status, created_at);
)sql";

constexpr std::string_view folder_attachments_sql = R"sql(CREATE TABLE IF NOT EXISTS folder_attachments (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    folder_path TEXT NOT NULL DEFAULT '',
    filename TEXT NOT NULL DEFAULT '',
    relative_path TEXT NOT NULL DEFAULT '',
    content_type TEXT NOT NULL DEFAULT '',
    size_bytes INTEGER NOT NULL DEFAULT 0,
    sha256 TEXT NOT NULL DEFAULT '',
    storage_kind TEXT NOT NULL DEFAULT 'local_file',
    cloud_object_key TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT 'folder_material',
    source_id TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_folder_attachments_folder_path ON folder_attachments (folder_path);
)sql";

constexpr std::string_view folders_sql = R"sql(CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    path TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_folders_path ON folders (path);
)sql";

constexpr std::string_view folder_instructions_sql =
    R"sql(ALTER TABLE folders ADD COLUMN instructions TEXT NOT NULL DEFAULT '';
)sql";

constexpr std::string_view folder_icons_sql =
    R"sql(ALTER TABLE folders ADD COLUMN icon_json TEXT NOT NULL DEFAULT '{"type":"icon","value":"folder","color":"#9ca3af"}';
)sql";

constexpr std::string_view voiceprint_exemplars_isolated_mic_sql = R"sql(CREATE TABLE voiceprint_exemplars_next (
    id TEXT PRIMARY KEY NOT NULL CHECK (id = trim(id) AND length(id) > 0),
    workspace_id TEXT NOT NULL DEFAULT '' CHECK (workspace_id = trim(workspace_id) AND length(workspace_id) > 0),
    human_id TEXT NOT NULL DEFAULT '' CHECK (human_id = trim(human_id) AND length(human_id) > 0),
    keyring_scope TEXT NOT NULL DEFAULT 'voiceprint_exemplars' CHECK (keyring_scope = 'voiceprint_exemplars'),
    keyring_key TEXT NOT NULL DEFAULT '' CHECK (keyring_key = id),
    sync_scope TEXT NOT NULL DEFAULT 'local_only' CHECK (sync_scope = 'local_only'),
    model_provider TEXT NOT NULL DEFAULT '' CHECK (model_provider = trim(model_provider) AND length(model_provider) > 0),
    model_version TEXT NOT NULL DEFAULT '' CHECK (model_version = trim(model_version) AND length(model_version) > 0),
    capture_domain TEXT NOT NULL DEFAULT '' CHECK (capture_domain = trim(capture_domain) AND length(capture_domain) > 0),
    confirmation_source TEXT NOT NULL DEFAULT '' CHECK (
        confirmation_source IN ('accessibility_active_speaker', 'manual_speaker_assignment', 'isolated_mic_capture')
    ),
    source_session_id TEXT NOT NULL DEFAULT '' CHECK (source_session_id = trim(source_session_id) AND length(source_session_id) > 0),
    source_transcript_id TEXT NOT NULL DEFAULT '' CHECK (source_transcript_id = trim(source_transcript_id) AND length(source_transcript_id) > 0),
    source_attachment_id TEXT NOT NULL DEFAULT '' CHECK (source_attachment_id = trim(source_attachment_id) AND length(source_attachment_id) > 0),
    source_speaker_label TEXT NOT NULL DEFAULT '' CHECK (
        source_speaker_label = trim(source_speaker_label) AND length(source_speaker_label) > 0
        AND length(CAST(source_speaker_label AS BLOB)) <= 1024
    ),
    source_start_ms INTEGER NOT NULL DEFAULT 0 CHECK (source_start_ms >= 0),
    source_end_ms INTEGER NOT NULL DEFAULT 0 CHECK (source_end_ms > source_start_ms),
    quality_score REAL NOT NULL DEFAULT 0 CHECK (quality_score BETWEEN 0.0 AND 1.0),
    label_confidence REAL NOT NULL DEFAULT 0 CHECK (label_confidence BETWEEN 0.0 AND 1.0),
    confirmed_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT,
    UNIQUE (keyring_scope, keyring_key)
) STRICT;

INSERT INTO voiceprint_exemplars_next (
    id, workspace_id, human_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version,
    capture_domain, confirmation_source, source_session_id, source_transcript_id, source_attachment_id,
    source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence, confirmed_at,
    created_at, updated_at, deleted_at
)
SELECT
    id, workspace_id, human_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version,
    capture_domain, confirmation_source, source_session_id, source_transcript_id, source_attachment_id,
    source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence, confirmed_at,
    created_at, updated_at, deleted_at
FROM voiceprint_exemplars;

DROP TABLE voiceprint_exemplars;

ALTER TABLE voiceprint_exemplars_next RENAME TO voiceprint_exemplars;

CREATE INDEX IF NOT EXISTS idx_voiceprint_exemplars_human ON voiceprint_exemplars (workspace_id, human_id, created_at);
CREATE INDEX IF NOT EXISTS idx_voiceprint_exemplars_source_session ON voiceprint_exemplars (source_session_id, source_start_ms);
)sql";

// Search queueing of a session for an update of a child row (documents, transcripts).
#define BV_SEARCH_CHILD_UPDATE_BODY                                                                         \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', OLD.session_id WHERE OLD.session_id <> ''\n" \
  "    ON CONFLICT (entity_type, entity_id) DO UPDATE SET\n"                                                \
  "        generation = generation + 1,\n"                                                                  \
  "        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');\n"                                            \
  "    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', NEW.session_id\n"          \
  "    WHERE NEW.session_id <> '' AND NEW.session_id <> OLD.session_id\n"                                   \
  "    ON CONFLICT (entity_type, entity_id) DO UPDATE SET\n"                                                \
  "        generation = generation + 1,\n"                                                                  \
  "        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');\n"                                            \
  "END;\n\n"

#define BV_DOCUMENT_CONTENT_CHANGED                                                                         \
  "WHEN NEW.content_version IS OLD.content_version OR NEW.body IS NOT OLD.body\n"                           \
  "  OR NEW.body_format IS NOT OLD.body_format OR NEW.session_id IS NOT OLD.session_id\n"                   \
  "  OR NEW.workspace_id IS NOT OLD.workspace_id OR NEW.id IS NOT OLD.id\n"

#define BV_TRANSCRIPT_CONTENT_CHANGED                                                                       \
  "WHEN NEW.content_version IS OLD.content_version OR NEW.words_json IS NOT OLD.words_json\n"               \
  "  OR NEW.content_revision IS NOT OLD.content_revision OR NEW.session_id IS NOT OLD.session_id\n"         \
  "  OR NEW.workspace_id IS NOT OLD.workspace_id OR NEW.id IS NOT OLD.id\n"

#define BV_SESSION_CONTENT_CHANGED                                                                          \
  "WHEN NEW.deletion_context IS OLD.deletion_context OR NEW.deleted_at IS NOT OLD.deleted_at\n"             \
  "  OR NEW.title IS NOT OLD.title OR NEW.workspace_id IS NOT OLD.workspace_id OR NEW.id IS NOT OLD.id\n"

#define BV_STAMP_CONTENT_VERSION(TABLE)                                                                     \
  "BEGIN\n"                                                                                                 \
  "    UPDATE " TABLE " SET content_version = lower(hex(randomblob(16))) WHERE id = NEW.id;\n"              \
  "END;\n\n"

constexpr std::string_view session_documents_content_version_sql =
    "ALTER TABLE session_documents ADD COLUMN content_version TEXT NOT NULL DEFAULT '';\n\n"
    "CREATE TRIGGER session_documents_content_version_insert\n"
    "AFTER INSERT ON session_documents\n"
    "WHEN " BV_NO_GUARD("NEW.workspace_id", "session_documents", "NEW.id") "\n" BV_STAMP_CONTENT_VERSION(
        "session_documents") "CREATE TRIGGER session_documents_content_version_update\n"
                             "AFTER UPDATE OF body, body_format ON session_documents\n"
                             "WHEN (NEW.body IS NOT OLD.body OR NEW.body_format IS NOT OLD.body_format)\n"
                             "  AND " BV_NO_GUARD("NEW.workspace_id", "session_documents",
                                                  "NEW.id") "\n" BV_STAMP_CONTENT_VERSION("session_documents")
    "DROP TRIGGER search_index_session_documents_update;\n\n"
    "CREATE TRIGGER IF NOT EXISTS search_index_session_documents_update\n"
    "AFTER UPDATE ON session_documents\n" BV_DOCUMENT_CONTENT_CHANGED BV_SEARCH_CHILD_UPDATE_BODY
    "DROP TRIGGER e2ee_dirty_session_documents_update;\n\n" BV_E2EE_DIRTY_UPDATE("session_documents",
                                                                                  BV_DOCUMENT_CONTENT_CHANGED);

constexpr std::string_view transcripts_content_version_sql =
    "ALTER TABLE transcripts ADD COLUMN content_version TEXT NOT NULL DEFAULT '';\n\n"
    "CREATE TRIGGER transcripts_content_version_insert\n"
    "AFTER INSERT ON transcripts\n"
    "WHEN " BV_NO_GUARD("NEW.workspace_id", "transcripts", "NEW.id") "\n" BV_STAMP_CONTENT_VERSION(
        "transcripts") "CREATE TRIGGER transcripts_content_version_update\n"
                       "AFTER UPDATE OF words_json, content_revision ON transcripts\n"
                       "WHEN (NEW.words_json IS NOT OLD.words_json OR NEW.content_revision IS NOT OLD.content_revision)\n"
                       "  AND " BV_NO_GUARD("NEW.workspace_id", "transcripts",
                                            "NEW.id") "\n" BV_STAMP_CONTENT_VERSION("transcripts")
    "DROP TRIGGER search_index_transcripts_update;\n\n"
    "CREATE TRIGGER IF NOT EXISTS search_index_transcripts_update\n"
    "AFTER UPDATE ON transcripts\n" BV_TRANSCRIPT_CONTENT_CHANGED BV_SEARCH_CHILD_UPDATE_BODY
    "DROP TRIGGER e2ee_dirty_transcripts_update;\n\n" BV_E2EE_DIRTY_UPDATE("transcripts",
                                                                            BV_TRANSCRIPT_CONTENT_CHANGED);

// A document counts as content unless it is an empty ProseMirror note: only doc,
// paragraph, text and hardBreak nodes, and no text but spaces.
constexpr std::string_view session_content_observations_sql = R"sql(CREATE VIEW session_content_observations AS
SELECT workspace_id, id AS session_id, 'title:' || id AS content_id, title AS content_version, deleted_at
FROM sessions
WHERE trim(title, ' ') <> ''
UNION ALL
SELECT workspace_id, session_id, 'document:' || id, content_version, deleted_at
FROM session_documents
WHERE trim(body, ' ') <> ''
  AND CASE
          WHEN body_format <> 'prosemirror_json' THEN 1
          WHEN NOT json_valid(body) THEN 1
          ELSE EXISTS (
              SELECT 1 FROM json_tree(body) node
              WHERE (node.key = 'text' AND trim(CAST(node.value AS TEXT), ' ') <> '')
                 OR (node.key = 'type' AND (node.value IS NULL OR node.value NOT IN ('doc', 'paragraph', 'text', 'hardBreak')))
          )
      END
UNION ALL
SELECT workspace_id, session_id, 'transcript:' || id, content_version, deleted_at
FROM transcripts
WHERE trim(words_json, ' ') NOT IN ('', '[]')
UNION ALL
SELECT workspace_id, session_id, 'attachment:' || id,
       json_array(sha256, size_bytes, relative_path, source_type, source_id), deleted_at
FROM session_attachments
WHERE size_bytes > 0;
)sql";

constexpr std::string_view session_deletion_context_sql =
    "ALTER TABLE sessions ADD COLUMN deletion_context TEXT NOT NULL DEFAULT '';\n\n"
    "CREATE TRIGGER sessions_deletion_context\n"
    "AFTER UPDATE OF deleted_at ON sessions\n"
    "WHEN NEW.deleted_at IS NOT OLD.deleted_at\n"
    "  AND " BV_NO_GUARD("NEW.workspace_id", "sessions", "NEW.id") "\n"
    "BEGIN\n"
    "    UPDATE sessions\n"
    "    SET deletion_context = CASE\n"
    "        WHEN NEW.deleted_at IS NULL THEN ''\n"
    "        ELSE json_object(\n"
    "            'version', 1,\n"
    "            'deletedAt', NEW.deleted_at,\n"
    "            'observed', json(coalesce((\n"
    "                SELECT json_group_object(o.content_id, '' || o.content_version)\n"
    "                FROM session_content_observations o\n"
    "                WHERE o.session_id = NEW.id AND o.workspace_id = NEW.workspace_id\n"
    "                  AND (o.deleted_at IS NULL OR o.deleted_at = NEW.deleted_at)\n"
    "            ), '{}')))\n"
    "    END\n"
    "    WHERE id = NEW.id AND NOT (NEW.deleted_at IS NULL AND deletion_context = '');\n"
    "END;\n\n"
    "DROP TRIGGER search_index_sessions_update;\n\n"
    "CREATE TRIGGER IF NOT EXISTS search_index_sessions_update\n"
    "AFTER UPDATE ON sessions\n" BV_SESSION_CONTENT_CHANGED
    "BEGIN\n"
    "    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', OLD.id)\n"
    "    ON CONFLICT (entity_type, entity_id) DO UPDATE SET\n"
    "        generation = generation + 1,\n"
    "        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');\n"
    "    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', NEW.id WHERE NEW.id <> OLD.id\n"
    "    ON CONFLICT (entity_type, entity_id) DO UPDATE SET\n"
    "        generation = generation + 1,\n"
    "        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');\n"
    "END;\n\n"
    "DROP TRIGGER e2ee_dirty_sessions_update;\n\n" BV_E2EE_DIRTY_UPDATE("sessions", BV_SESSION_CONTENT_CHANGED);

// A tombstoned session is listed while its deletion context is valid for its current
// tombstone and some live content (or content tombstoned with it) is not in that context.
constexpr std::string_view session_local_content_restoration_sql = R"sql(CREATE VIEW session_deletion_conflicts AS
SELECT s.workspace_id, s.id AS session_id, s.deleted_at
FROM sessions s
WHERE CASE
          WHEN s.deleted_at IS NULL THEN 0
          WHEN NOT json_valid(s.deletion_context) THEN 0
          WHEN json_type(s.deletion_context) <> 'object' THEN 0
          WHEN coalesce(json_type(s.deletion_context, '$.version') NOT IN ('integer', 'real'), 1) THEN 0
          WHEN json_extract(s.deletion_context, '$.version') <> 1 THEN 0
          WHEN coalesce(json_type(s.deletion_context, '$.deletedAt') <> 'text', 1) THEN 0
          WHEN json_extract(s.deletion_context, '$.deletedAt') <> s.deleted_at THEN 0
          WHEN coalesce(json_type(s.deletion_context, '$.observed') <> 'object', 1) THEN 0
          ELSE EXISTS (
              SELECT 1 FROM session_content_observations o
              WHERE o.workspace_id = s.workspace_id AND o.session_id = s.id
                AND (o.deleted_at IS NULL OR o.deleted_at = s.deleted_at)
                AND NOT EXISTS (
                    SELECT 1 FROM json_each(s.deletion_context, '$.observed') seen
                    WHERE seen.key = o.content_id AND seen.type = 'text' AND seen.value = o.content_version
                )
          )
      END;

CREATE TRIGGER session_deletion_conflicts_restore
INSTEAD OF UPDATE OF deleted_at ON session_deletion_conflicts
WHEN NEW.deleted_at IS NULL
  AND NOT EXISTS (SELECT 1 FROM e2ee_apply_guard g
                  WHERE g.workspace_id = OLD.workspace_id AND g.table_name = 'sessions' AND g.row_id = OLD.session_id)
BEGIN
    INSERT INTO e2ee_apply_guard (workspace_id, table_name, row_id) VALUES (OLD.workspace_id, 'sessions', OLD.session_id);
    UPDATE sessions SET deleted_at = NULL WHERE workspace_id = OLD.workspace_id AND id = OLD.session_id;
    UPDATE session_documents SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE transcripts SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE session_attachments SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE session_participants SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE session_tags SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE action_items SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND session_id = OLD.session_id AND deleted_at = OLD.deleted_at;
    UPDATE entity_mentions SET deleted_at = NULL
    WHERE workspace_id = OLD.workspace_id AND deleted_at = OLD.deleted_at
      AND ((source_type = 'session' AND source_id = OLD.session_id)
           OR (target_type = 'session' AND target_id = OLD.session_id));
    DELETE FROM e2ee_apply_guard
    WHERE workspace_id = OLD.workspace_id AND table_name = 'sessions' AND row_id = OLD.session_id;
    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES (OLD.workspace_id, 'sessions', OLD.session_id)
    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1;
END;
)sql";

#define BV_REQUEST_RESTORE(WORKSPACE, SESSION)                                                              \
  "BEGIN\n"                                                                                                 \
  "    UPDATE session_deletion_conflicts SET deleted_at = NULL\n"                                           \
  "    WHERE workspace_id = " WORKSPACE " AND session_id = " SESSION ";\n"                                  \
  "END;\n"

constexpr std::string_view session_documents_local_restoration_sql =
    "CREATE TRIGGER session_documents_restore_session\n"
    "AFTER UPDATE OF content_version ON session_documents\n"
    "WHEN NEW.content_version IS NOT OLD.content_version\n"
    "  AND " BV_NO_GUARD("NEW.workspace_id", "session_documents",
                         "NEW.id") "\n" BV_REQUEST_RESTORE("NEW.workspace_id", "NEW.session_id");

constexpr std::string_view transcripts_local_restoration_sql =
    "CREATE TRIGGER transcripts_restore_session\n"
    "AFTER UPDATE OF content_version ON transcripts\n"
    "WHEN NEW.content_version IS NOT OLD.content_version\n"
    "  AND " BV_NO_GUARD("NEW.workspace_id", "transcripts",
                         "NEW.id") "\n" BV_REQUEST_RESTORE("NEW.workspace_id", "NEW.session_id");

constexpr std::string_view session_attachments_local_restoration_sql =
    "CREATE TRIGGER session_attachments_restore_session_insert\n"
    "AFTER INSERT ON session_attachments\n"
    "WHEN " BV_NO_GUARD("NEW.workspace_id", "session_attachments",
                        "NEW.id") "\n" BV_REQUEST_RESTORE("NEW.workspace_id", "NEW.session_id") "\n"
    "CREATE TRIGGER session_attachments_restore_session_update\n"
    "AFTER UPDATE OF sha256, size_bytes, relative_path, source_type, source_id ON session_attachments\n"
    "WHEN " BV_NO_GUARD("NEW.workspace_id", "session_attachments",
                        "NEW.id") "\n" BV_REQUEST_RESTORE("NEW.workspace_id", "NEW.session_id");

constexpr std::string_view sessions_local_restoration_sql =
    "CREATE TRIGGER sessions_restore_after_title_edit\n"
    "AFTER UPDATE OF title ON sessions\n"
    "WHEN NEW.title IS NOT OLD.title\n"
    "  AND " BV_NO_GUARD("NEW.workspace_id", "sessions", "NEW.id") "\n" BV_REQUEST_RESTORE("NEW.workspace_id",
                                                                                            "NEW.id");

constexpr std::string_view e2ee_parked_records_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_parked_records (
    record_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    reason TEXT NOT NULL DEFAULT '',
    table_name TEXT NOT NULL DEFAULT '',
    field_name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_parked_records_workspace ON e2ee_parked_records (workspace_id, record_id);
)sql";

#define BV_STAMP_WRITE_TIME                                                                                 \
  "BEGIN\n"                                                                                                 \
  "    UPDATE e2ee_dirty_rows SET dirtied_at_ms = " BV_NOW_EPOCH_MS "\n"                                    \
  "    WHERE workspace_id = NEW.workspace_id AND table_name = NEW.table_name AND row_id = NEW.row_id;\n"    \
  "END;\n"

constexpr std::string_view e2ee_edit_conflicts_sql =
    "ALTER TABLE e2ee_local_state ADD COLUMN edited_at_ms INTEGER;\n"
    "ALTER TABLE e2ee_local_state ADD COLUMN republish INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE e2ee_dirty_rows ADD COLUMN dirtied_at_ms INTEGER NOT NULL DEFAULT 0;\n\n"
    "CREATE TRIGGER IF NOT EXISTS e2ee_write_time_stamp_insert\n"
    "AFTER INSERT ON e2ee_dirty_rows\n" BV_STAMP_WRITE_TIME "\n"
    "CREATE TRIGGER IF NOT EXISTS e2ee_write_time_stamp_update\n"
    "AFTER UPDATE OF generation ON e2ee_dirty_rows\n"
    "WHEN NEW.generation > OLD.generation\n" BV_STAMP_WRITE_TIME "\n"
    R"sql(DROP VIEW IF EXISTS e2ee_local_state_resolved;

CREATE VIEW e2ee_local_state_resolved AS
SELECT l.record_id, l.workspace_id, l.table_name, l.row_id, l.field_name, l.revision, l.writer_id,
       l.value_tag, l.payload_hash,
       CASE WHEN r.workspace_id = l.workspace_id AND h.payload_hash = l.payload_hash THEN r.payload ELSE a.payload END AS payload,
       l.updated_at, l.edited_at_ms, l.republish
FROM e2ee_local_state l
LEFT JOIN e2ee_records r ON r.id = l.record_id
LEFT JOIN e2ee_replica_payload_hashes h ON h.record_id = r.id AND h.workspace_id = r.workspace_id
LEFT JOIN e2ee_ciphertext_archive a
    ON a.workspace_id = l.workspace_id AND a.record_id = l.record_id AND a.payload_hash = l.payload_hash;

CREATE TABLE IF NOT EXISTS e2ee_field_conflicts (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    table_name TEXT NOT NULL DEFAULT '',
    row_id TEXT NOT NULL DEFAULT '',
    field_name TEXT NOT NULL DEFAULT '',
    lost_side TEXT NOT NULL DEFAULT '',
    writer_id TEXT NOT NULL DEFAULT '',
    revision INTEGER NOT NULL DEFAULT 0,
    edited_at_ms INTEGER,
    value_json TEXT NOT NULL DEFAULT 'null',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    resolved_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_field_conflicts_row ON e2ee_field_conflicts (workspace_id, table_name, row_id, resolved_at);
)sql";

// A received write always keeps a version; a local one only when the last local
// snapshot of the note is at least ten minutes old. At most 50 versions per note.
constexpr std::string_view session_document_versions_sql = R"sql(CREATE TABLE IF NOT EXISTS session_document_versions (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    document_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    body_format TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'local',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_document_versions_document ON session_document_versions (document_id, created_at);

CREATE TRIGGER IF NOT EXISTS session_documents_version_before_update
BEFORE UPDATE OF body ON session_documents
WHEN NEW.body IS NOT OLD.body
  AND OLD.body <> ''
  AND (
      EXISTS (SELECT 1 FROM e2ee_apply_guard g
              WHERE g.workspace_id = OLD.workspace_id AND g.table_name = 'session_documents' AND g.row_id = OLD.id)
      OR NOT EXISTS (SELECT 1 FROM session_document_versions v
                     WHERE v.document_id = OLD.id AND v.source = 'local'
                       AND v.created_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-10 minutes'))
  )
BEGIN
    INSERT INTO session_document_versions (id, workspace_id, document_id, session_id, body_format, body, source, created_at)
    VALUES (
        lower(hex(randomblob(16))), OLD.workspace_id, OLD.id, OLD.session_id, OLD.body_format, OLD.body,
        CASE WHEN EXISTS (SELECT 1 FROM e2ee_apply_guard g
                          WHERE g.workspace_id = OLD.workspace_id AND g.table_name = 'session_documents' AND g.row_id = OLD.id)
             THEN 'sync' ELSE 'local' END,
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    );
    DELETE FROM session_document_versions
    WHERE document_id = OLD.id
      AND id NOT IN (
          SELECT id FROM session_document_versions
          WHERE document_id = OLD.id
          ORDER BY created_at DESC, id DESC
          LIMIT 50
      );
END;
)sql";

constexpr std::string_view e2ee_dirty_tags_sql = BV_STAMPED_FAMILY("tags");
constexpr std::string_view e2ee_dirty_session_tags_sql = BV_STAMPED_FAMILY("session_tags");
constexpr std::string_view e2ee_dirty_folders_sql = BV_STAMPED_FAMILY("folders");
constexpr std::string_view e2ee_dirty_daily_notes_sql = BV_STAMPED_FAMILY("daily_notes");

// The key copied to a connected account: a library's own person row (id = library
// workspace) becomes the account's own person row.
#define BV_FORWARD_COPY(TIME)                                                                               \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id, dirtied_at_ms)\n"                     \
  "    SELECT c.account_user_id, NEW.table_name,\n"                                                         \
  "           CASE WHEN NEW.table_name = 'humans' AND NEW.row_id = c.library_workspace_id\n"                \
  "                THEN c.account_user_id ELSE NEW.row_id END,\n"                                           \
  "           " TIME "\n"                                                                                   \
  "    FROM local_library_connections c\n"                                                                  \
  "    WHERE c.library_workspace_id = NEW.workspace_id AND c.account_user_id <> NEW.workspace_id\n"         \
  "    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET\n"                                      \
  "        generation = generation + 1,\n"                                                                  \
  "        dirtied_at_ms = max(dirtied_at_ms, excluded.dirtied_at_ms);\n"                                   \
  "END;\n"

#define BV_FORWARD_WHEN                                                                                     \
  "  AND EXISTS (SELECT 1 FROM local_library_connections c WHERE c.library_workspace_id = NEW.workspace_id)\n" \
  "  AND NOT EXISTS (SELECT 1 FROM e2ee_apply_guard g WHERE g.workspace_id = NEW.workspace_id\n"            \
  "                  AND g.table_name = NEW.table_name AND g.row_id = NEW.row_id)\n"

#define BV_NOT_GUARDED_FOR_INACTIVE_ACCOUNT                                                                 \
  "  AND NOT EXISTS (\n"                                                                                    \
  "      SELECT 1 FROM local_library_connections c\n"                                                       \
  "      JOIN e2ee_apply_guard g ON g.workspace_id = c.library_workspace_id AND g.table_name = NEW.table_name\n" \
  "      WHERE c.active = 0 AND c.account_user_id = NEW.workspace_id\n"                                     \
  "        AND (g.row_id = NEW.row_id\n"                                                                    \
  "             OR (NEW.table_name = 'humans' AND NEW.row_id = NEW.workspace_id AND g.row_id = c.library_workspace_id))\n" \
  "  )\n"

#define BV_LIBRARY_ATTACHMENT_UPSERT                                                                        \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO local_library_attachment_state (account_user_id, attachment_id, cloud_object_key, cloud_sync_enabled)\n" \
  "    SELECT c.account_user_id, NEW.id, NEW.cloud_object_key, NEW.cloud_sync_enabled\n"                    \
  "    FROM local_library_connections c\n"                                                                  \
  "    WHERE c.active = 1 AND c.library_workspace_id = NEW.workspace_id\n"                                  \
  "    ON CONFLICT (account_user_id, attachment_id) DO UPDATE SET\n"                                        \
  "        cloud_object_key = excluded.cloud_object_key,\n"                                                 \
  "        cloud_sync_enabled = excluded.cloud_sync_enabled;\n"                                             \
  "END;\n"

constexpr std::string_view local_library_connections_sql =
    R"sql(CREATE TABLE local_library_connections (
    account_user_id TEXT PRIMARY KEY NOT NULL,
    library_workspace_id TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 0,
    recovery_settings TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX idx_local_library_connections_library ON local_library_connections (library_workspace_id);
CREATE UNIQUE INDEX idx_local_library_connections_active ON local_library_connections (active) WHERE active = 1;

CREATE TABLE local_library_attachment_state (
    account_user_id TEXT NOT NULL,
    attachment_id TEXT NOT NULL,
    cloud_object_key TEXT NOT NULL DEFAULT '',
    cloud_sync_enabled INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (account_user_id, attachment_id)
) STRICT;

)sql"
    "CREATE TRIGGER local_library_attachment_insert\n"
    "AFTER INSERT ON session_attachments\n" BV_LIBRARY_ATTACHMENT_UPSERT "\n"
    "CREATE TRIGGER local_library_attachment_update\n"
    "AFTER UPDATE OF cloud_object_key, cloud_sync_enabled ON session_attachments\n" BV_LIBRARY_ATTACHMENT_UPSERT
    "\n"
    "CREATE TRIGGER local_library_dirty_insert\n"
    "AFTER INSERT ON e2ee_dirty_rows\n"
    "WHEN 1\n" BV_FORWARD_WHEN BV_FORWARD_COPY("NEW.dirtied_at_ms") "\n"
    "CREATE TRIGGER local_library_dirty_update\n"
    "AFTER UPDATE OF generation ON e2ee_dirty_rows\n"
    "WHEN NEW.generation > OLD.generation\n" BV_FORWARD_WHEN BV_FORWARD_COPY("NEW.dirtied_at_ms") "\n"
    "DROP TRIGGER e2ee_write_time_stamp_insert;\n\n"
    "CREATE TRIGGER e2ee_write_time_stamp_insert\n"
    "AFTER INSERT ON e2ee_dirty_rows\n"
    "WHEN NEW.dirtied_at_ms = 0\n" BV_STAMP_WRITE_TIME "\n"
    "DROP TRIGGER e2ee_write_time_stamp_update;\n\n"
    "CREATE TRIGGER e2ee_write_time_stamp_update\n"
    "AFTER UPDATE OF generation ON e2ee_dirty_rows\n"
    "WHEN NEW.generation > OLD.generation\n" BV_NOT_GUARDED_FOR_INACTIVE_ACCOUNT BV_STAMP_WRITE_TIME;

constexpr std::string_view local_library_write_times_sql =
    "DROP TRIGGER e2ee_write_time_stamp_update;\n\n"
    "CREATE TRIGGER e2ee_write_time_stamp_update\n"
    "AFTER UPDATE OF generation ON e2ee_dirty_rows\n"
    "WHEN NEW.generation > OLD.generation\n"
    "  AND NOT EXISTS (SELECT 1 FROM local_library_connections c\n"
    "                  WHERE c.account_user_id = NEW.workspace_id AND c.library_workspace_id <> NEW.workspace_id)\n"
    BV_NOT_GUARDED_FOR_INACTIVE_ACCOUNT BV_STAMP_WRITE_TIME "\n"
    "DROP TRIGGER local_library_dirty_update;\n\n"
    "CREATE TRIGGER local_library_dirty_update\n"
    "AFTER UPDATE OF generation ON e2ee_dirty_rows\n"
    "WHEN NEW.generation > OLD.generation\n" BV_FORWARD_WHEN BV_FORWARD_COPY(BV_NOW_EPOCH_MS);

}  // namespace

const std::vector<db_migrate::MigrationStep>& steps_061_085() {
  static const std::vector<db_migrate::MigrationStep> steps{
      {"20260821140000_session_consent_evidence", session_consent_evidence_sql, std::nullopt},
      {"20260826120000_session_proposals", session_proposals_sql, std::nullopt},
      {"20260830120000_folder_attachments", folder_attachments_sql, std::nullopt},
      {"20260830140000_folders", folders_sql, std::nullopt},
      {"20260830160000_folder_instructions", folder_instructions_sql, std::nullopt},
      {"20260831120000_folder_icons", folder_icons_sql, std::nullopt},
      {"20260903120000_voiceprint_exemplars_isolated_mic", voiceprint_exemplars_isolated_mic_sql, std::nullopt},
      {"20260907120000_session_documents_content_version", session_documents_content_version_sql,
       "session_documents"},
      {"20260907120100_transcripts_content_version", transcripts_content_version_sql, "transcripts"},
      {"20260907120200_session_content_observations", session_content_observations_sql, std::nullopt},
      {"20260907120300_session_deletion_context", session_deletion_context_sql, "sessions"},
      {"20260907120400_session_local_content_restoration", session_local_content_restoration_sql, std::nullopt},
      {"20260907120500_session_documents_local_restoration", session_documents_local_restoration_sql,
       "session_documents"},
      {"20260907120600_transcripts_local_restoration", transcripts_local_restoration_sql, "transcripts"},
      {"20260907120700_session_attachments_local_restoration", session_attachments_local_restoration_sql,
       "session_attachments"},
      {"20260907120800_sessions_local_restoration", sessions_local_restoration_sql, "sessions"},
      {"20260909130000_e2ee_parked_records", e2ee_parked_records_sql, std::nullopt},
      {"20260909140000_e2ee_edit_conflicts", e2ee_edit_conflicts_sql, std::nullopt},
      {"20260909150000_session_document_versions", session_document_versions_sql, "session_documents"},
      {"20260909160000_e2ee_dirty_tags_triggers", e2ee_dirty_tags_sql, "tags"},
      {"20260909160100_e2ee_dirty_session_tags_triggers", e2ee_dirty_session_tags_sql, "session_tags"},
      {"20260909160200_e2ee_dirty_folders_triggers", e2ee_dirty_folders_sql, "folders"},
      {"20260909160300_e2ee_dirty_daily_notes_triggers", e2ee_dirty_daily_notes_sql, "daily_notes"},
      {"20260916043000_local_library_connections", local_library_connections_sql, "session_attachments"},
      {"20260916060000_local_library_write_times", local_library_write_times_sql, std::nullopt},
  };
  return steps;
}

}  // namespace db_app::scripts
