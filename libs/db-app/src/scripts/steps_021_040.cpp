// Migration scripts, list positions 21 to 40 (stored order, which is not version order
// here: 21 and 22 precede 23 to 28 in the list but follow them by version).
#include "scripts/capture_triggers.hpp"
#include "scripts/steps.hpp"

namespace db_app::scripts {
namespace {

constexpr std::string_view e2ee_replica_order_sql = R"sql(ALTER TABLE e2ee_local_state ADD COLUMN writer_id TEXT NOT NULL DEFAULT '';
ALTER TABLE e2ee_local_state ADD COLUMN payload TEXT NOT NULL DEFAULT '';

DELETE FROM e2ee_local_state
WHERE NOT EXISTS (
    SELECT 1 FROM e2ee_records r
    WHERE r.id = e2ee_local_state.record_id AND r.workspace_id = e2ee_local_state.workspace_id
);

UPDATE e2ee_local_state
SET payload = (
    SELECT r.payload FROM e2ee_records r
    WHERE r.id = e2ee_local_state.record_id AND r.workspace_id = e2ee_local_state.workspace_id
);

CREATE TABLE IF NOT EXISTS e2ee_local_device (
    id TEXT PRIMARY KEY NOT NULL CHECK (id = 'local'),
    writer_id TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;
)sql";

constexpr std::string_view e2ee_freshness_witness_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_witness_state (
    workspace_id TEXT PRIMARY KEY NOT NULL,
    last_sequence INTEGER NOT NULL DEFAULT 0 CHECK (last_sequence >= 0),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE TABLE IF NOT EXISTS e2ee_witness_records (
    workspace_id TEXT NOT NULL,
    record_id TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0),
    writer_id TEXT NOT NULL DEFAULT '',
    payload_hash TEXT NOT NULL DEFAULT '',
    payload TEXT NOT NULL DEFAULT '',
    sequence INTEGER NOT NULL DEFAULT 0 CHECK (sequence >= 0),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (workspace_id, record_id)
) STRICT;
)sql";

// The repair of this migration recreates three of its indexes with the same text.
constexpr std::string_view attachment_transfer_jobs_sql = R"sql(CREATE TABLE IF NOT EXISTS attachment_transfer_jobs (
    id TEXT PRIMARY KEY NOT NULL CHECK (length(id) BETWEEN 1 AND 512),
    attachment_id TEXT NOT NULL CHECK (length(attachment_id) BETWEEN 1 AND 512),
    session_id TEXT NOT NULL CHECK (length(session_id) BETWEEN 1 AND 512),
    workspace_id TEXT NOT NULL CHECK (length(workspace_id) BETWEEN 1 AND 512),
    direction TEXT NOT NULL CHECK (direction IN ('upload', 'download', 'delete')),
    expected_sha256 TEXT NOT NULL CHECK (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*'),
    expected_size_bytes INTEGER NOT NULL DEFAULT 0 CHECK (expected_size_bytes BETWEEN 0 AND 536870912),
    ciphertext_sha256 TEXT NOT NULL DEFAULT '' CHECK (
        ciphertext_sha256 = '' OR (length(ciphertext_sha256) = 64 AND ciphertext_sha256 NOT GLOB '*[^0-9a-f]*')
    ),
    ciphertext_size_bytes INTEGER NOT NULL DEFAULT 0 CHECK (ciphertext_size_bytes BETWEEN 0 AND 545259520),
    remote_object_id TEXT NOT NULL DEFAULT '' CHECK (length(remote_object_id) <= 1024),
    object_key TEXT NOT NULL DEFAULT '' CHECK (length(object_key) <= 2048),
    cache_id TEXT NOT NULL DEFAULT '' CHECK (length(cache_id) <= 1024),
    phase TEXT NOT NULL DEFAULT 'queued' CHECK (
        phase IN ('queued', 'preparing', 'ready', 'transferring', 'finalizing', 'retry_wait', 'failed', 'completed')
    ),
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    next_attempt_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    last_attempt_at TEXT,
    last_error TEXT NOT NULL DEFAULT '' CHECK (length(last_error) <= 2048),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    completed_at TEXT,
    CHECK (direction = 'upload' OR object_key <> ''),
    CHECK (
        (ciphertext_sha256 = '' AND ciphertext_size_bytes = 0)
        OR (ciphertext_sha256 <> '' AND ciphertext_size_bytes > 0)
    )
) STRICT;

CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_live_version ON attachment_transfer_jobs(attachment_id, expected_sha256, expected_size_bytes) WHERE direction IN ('upload', 'download') AND phase <> 'completed';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_delete_object ON attachment_transfer_jobs(object_key) WHERE direction = 'delete' AND phase <> 'completed';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_upload_object_id ON attachment_transfer_jobs(remote_object_id) WHERE direction = 'upload' AND remote_object_id <> '' AND phase <> 'completed';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_delete_object_id ON attachment_transfer_jobs(remote_object_id) WHERE direction = 'delete' AND remote_object_id <> '' AND phase <> 'completed';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_cache_id ON attachment_transfer_jobs(cache_id) WHERE cache_id <> '';
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_due ON attachment_transfer_jobs(phase, next_attempt_at, created_at);
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_attachment_id ON attachment_transfer_jobs(attachment_id);
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_session_id ON attachment_transfer_jobs(session_id);
)sql";

constexpr std::string_view attachment_cloud_sync_intent_sql =
    R"sql(ALTER TABLE session_attachments ADD COLUMN cloud_sync_enabled INTEGER NOT NULL DEFAULT 0 CHECK (cloud_sync_enabled IN (0, 1));
)sql";

constexpr std::string_view shared_session_attachment_cache_sql = R"sql(CREATE TABLE IF NOT EXISTS shared_session_attachment_cache (
    viewer_user_id TEXT NOT NULL CHECK (length(viewer_user_id) BETWEEN 1 AND 512),
    share_id TEXT NOT NULL CHECK (length(share_id) BETWEEN 1 AND 512),
    attachment_id TEXT NOT NULL CHECK (length(attachment_id) BETWEEN 1 AND 512),
    filename TEXT NOT NULL DEFAULT '' CHECK (length(filename) <= 1024),
    content_type TEXT NOT NULL DEFAULT 'application/octet-stream' CHECK (length(content_type) BETWEEN 1 AND 512),
    size_bytes INTEGER NOT NULL DEFAULT 0 CHECK (size_bytes BETWEEN 0 AND 536870912),
    sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
    cache_id TEXT NOT NULL DEFAULT '' CHECK (length(cache_id) <= 1024),
    claim_token TEXT NOT NULL DEFAULT '' CHECK (length(claim_token) <= 128),
    cache_generation INTEGER NOT NULL DEFAULT 0 CHECK (cache_generation >= 0),
    availability TEXT NOT NULL DEFAULT 'pending' CHECK (
        availability IN ('pending', 'downloading', 'present', 'delete_pending', 'deleting', 'failed')
    ),
    access_version INTEGER NOT NULL DEFAULT 0 CHECK (access_version >= 0),
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    next_attempt_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    last_attempt_at TEXT,
    last_error TEXT NOT NULL DEFAULT '' CHECK (length(last_error) <= 2048),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (viewer_user_id, share_id, attachment_id)
) STRICT;

CREATE UNIQUE INDEX IF NOT EXISTS idx_shared_session_attachment_cache_cache_id
    ON shared_session_attachment_cache (cache_id) WHERE cache_id <> '';
CREATE INDEX IF NOT EXISTS idx_shared_session_attachment_cache_cleanup
    ON shared_session_attachment_cache (availability, updated_at)
    WHERE availability IN ('delete_pending', 'deleting', 'failed');
CREATE INDEX IF NOT EXISTS idx_shared_session_attachment_cache_due
    ON shared_session_attachment_cache (availability, next_attempt_at, updated_at)
    WHERE availability IN ('pending', 'delete_pending', 'failed');
CREATE INDEX IF NOT EXISTS idx_shared_session_attachment_cache_share
    ON shared_session_attachment_cache (viewer_user_id, share_id);
)sql";

constexpr std::string_view shared_session_cache_attachments_sql = R"sql(ALTER TABLE shared_session_cache ADD COLUMN attachments_json TEXT NOT NULL DEFAULT '[]' CHECK (
    CASE WHEN json_valid(attachments_json)
        THEN json_type(attachments_json) = 'array'
             AND json_array_length(attachments_json) <= 64
             AND length(CAST(attachments_json AS BLOB)) <= 262144
        ELSE 0
    END
);
)sql";

constexpr std::string_view shared_session_cache_web_edits_sql = R"sql(ALTER TABLE shared_session_cache ADD COLUMN web_editable INTEGER NOT NULL DEFAULT 0 CHECK (web_editable IN (0, 1));
ALTER TABLE shared_session_cache ADD COLUMN web_edit_base_content_revision INTEGER CHECK (
    web_edit_base_content_revision IS NULL OR web_edit_base_content_revision > 0
);
ALTER TABLE shared_session_cache ADD COLUMN web_edit_base_title TEXT CHECK (
    web_edit_base_title IS NULL
    OR (web_edit_base_title = trim(web_edit_base_title) AND length(CAST(web_edit_base_title AS BLOB)) <= 4096)
);
ALTER TABLE shared_session_cache ADD COLUMN web_edit_base_body_json TEXT CHECK (
    web_edit_base_body_json IS NULL
    OR CASE WHEN json_valid(web_edit_base_body_json)
        THEN json_type(web_edit_base_body_json) = 'object'
             AND json_type(web_edit_base_body_json, '$.type') = 'text'
             AND json_extract(web_edit_base_body_json, '$.type') = 'doc'
             AND length(CAST(web_edit_base_body_json AS BLOB)) <= 2097152
        ELSE 0
    END
);

CREATE TRIGGER IF NOT EXISTS validate_shared_session_cache_web_edit_base_insert
BEFORE INSERT ON shared_session_cache
WHEN NOT (
    (NEW.web_edit_base_content_revision IS NULL AND NEW.web_edit_base_title IS NULL AND NEW.web_edit_base_body_json IS NULL)
    OR (NEW.web_edit_base_content_revision IS NOT NULL AND NEW.web_edit_base_title IS NOT NULL
        AND NEW.web_edit_base_body_json IS NOT NULL AND NEW.manage_access = 1
        AND NEW.web_edit_base_content_revision < NEW.content_revision)
)
BEGIN
    SELECT RAISE(ABORT, 'invalid shared-session web edit base');
END;

CREATE TRIGGER IF NOT EXISTS validate_shared_session_cache_web_edit_base_update
BEFORE UPDATE OF content_revision, manage_access, web_edit_base_content_revision, web_edit_base_title, web_edit_base_body_json
ON shared_session_cache
WHEN NOT (
    (NEW.web_edit_base_content_revision IS NULL AND NEW.web_edit_base_title IS NULL AND NEW.web_edit_base_body_json IS NULL)
    OR (NEW.web_edit_base_content_revision IS NOT NULL AND NEW.web_edit_base_title IS NOT NULL
        AND NEW.web_edit_base_body_json IS NOT NULL AND NEW.manage_access = 1
        AND NEW.web_edit_base_content_revision < NEW.content_revision)
)
BEGIN
    SELECT RAISE(ABORT, 'invalid shared-session web edit base');
END;
)sql";

constexpr std::string_view session_share_sync_state_sql = R"sql(CREATE TABLE IF NOT EXISTS session_share_sync_state (
    viewer_user_id TEXT NOT NULL CHECK (viewer_user_id = trim(viewer_user_id) AND length(viewer_user_id) BETWEEN 1 AND 512),
    share_id TEXT NOT NULL CHECK (share_id = trim(share_id) AND length(share_id) BETWEEN 1 AND 512),
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) BETWEEN 1 AND 512),
    acknowledged_content_revision INTEGER NOT NULL CHECK (acknowledged_content_revision > 0),
    baseline_source_hash TEXT NOT NULL CHECK (
        length(baseline_source_hash) = 64 AND baseline_source_hash NOT GLOB '*[^0-9a-f]*'
    ),
    status TEXT NOT NULL DEFAULT 'clean' CHECK (status IN ('clean', 'conflict')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (viewer_user_id, share_id)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_share_sync_state_session ON session_share_sync_state (viewer_user_id, session_id);
)sql";

// Rows of the eight content tables are queued, then keys the replica knows that have
// no local row any more. Keys already in the queue are kept as they are, so that the
// script also runs on a database whose queue table existed before it.
constexpr std::string_view e2ee_dirty_rows_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_dirty_rows (
    workspace_id TEXT NOT NULL,
    table_name TEXT NOT NULL,
    row_id TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 1 CHECK (generation > 0),
    PRIMARY KEY (workspace_id, table_name, row_id)
) STRICT;

CREATE TABLE IF NOT EXISTS e2ee_apply_guard (
    workspace_id TEXT NOT NULL,
    table_name TEXT NOT NULL,
    row_id TEXT NOT NULL,
    PRIMARY KEY (workspace_id, table_name, row_id)
) STRICT;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'action_items', id FROM action_items WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'action_items' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM action_items t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'humans', id FROM humans WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'humans' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM humans t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'organizations', id FROM organizations WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'organizations' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM organizations t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'session_attachments', id FROM session_attachments WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'session_attachments' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM session_attachments t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'session_documents', id FROM session_documents WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'session_documents' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM session_documents t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'session_participants', id FROM session_participants WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'session_participants' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM session_participants t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'sessions', id FROM sessions WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'sessions' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM sessions t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;

INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT workspace_id, 'transcripts', id FROM transcripts WHERE true
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)
SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l
WHERE l.table_name = 'transcripts' AND l.field_name = '$row'
  AND NOT EXISTS (SELECT 1 FROM transcripts t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)
ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;
)sql";

constexpr std::string_view e2ee_dirty_action_items_sql = BV_E2EE_DIRTY_FAMILY("action_items");
constexpr std::string_view e2ee_dirty_humans_sql = BV_E2EE_DIRTY_FAMILY("humans");
constexpr std::string_view e2ee_dirty_organizations_sql = BV_E2EE_DIRTY_FAMILY("organizations");
constexpr std::string_view e2ee_dirty_session_attachments_sql = BV_E2EE_DIRTY_FAMILY("session_attachments");
constexpr std::string_view e2ee_dirty_session_documents_sql = BV_E2EE_DIRTY_FAMILY("session_documents");
constexpr std::string_view e2ee_dirty_session_participants_sql = BV_E2EE_DIRTY_FAMILY("session_participants");
constexpr std::string_view e2ee_dirty_sessions_sql = BV_E2EE_DIRTY_FAMILY("sessions");
constexpr std::string_view e2ee_dirty_transcripts_sql = BV_E2EE_DIRTY_FAMILY("transcripts");

constexpr std::string_view e2ee_witness_upload_index_sql =
    R"sql(CREATE INDEX IF NOT EXISTS idx_e2ee_local_state_workspace_record ON e2ee_local_state (workspace_id, record_id);
)sql";

constexpr std::string_view e2ee_witness_pending_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_witness_pending (
    record_id TEXT PRIMARY KEY NOT NULL REFERENCES e2ee_local_state (record_id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_witness_pending_workspace_record ON e2ee_witness_pending (workspace_id, record_id);

INSERT INTO e2ee_witness_pending (record_id, workspace_id)
SELECT l.record_id, l.workspace_id
FROM e2ee_local_state l
LEFT JOIN e2ee_witness_records w ON w.workspace_id = l.workspace_id AND w.record_id = l.record_id
WHERE w.record_id IS NULL
   OR l.revision > w.revision
   OR (l.revision = w.revision AND l.writer_id > w.writer_id)
   OR (l.revision = w.revision AND l.writer_id = w.writer_id AND l.payload_hash > w.payload_hash)
ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id;
)sql";

constexpr std::string_view rezavoviv_projection_indexes_sql = R"sql(CREATE INDEX IF NOT EXISTS idx_sessions_workspace_id_id ON sessions (workspace_id, id);
CREATE INDEX IF NOT EXISTS idx_rezavoviv_session_evictions_workspace_id_session_id ON rezavoviv_session_evictions (workspace_id, session_id);
CREATE INDEX IF NOT EXISTS idx_workspace_memberships_user_deleted_id ON workspace_memberships (user_id, deleted_at, id);
)sql";

}  // namespace

const std::vector<db_migrate::MigrationStep>& steps_021_040() {
  static const std::vector<db_migrate::MigrationStep> steps{
      {"20260717192000_e2ee_replica_order", e2ee_replica_order_sql, std::nullopt},
      {"20260717193000_e2ee_freshness_witness", e2ee_freshness_witness_sql, std::nullopt},
      {"20260717150000_attachment_transfer_jobs", attachment_transfer_jobs_sql, std::nullopt},
      {"20260717170000_attachment_cloud_sync_intent", attachment_cloud_sync_intent_sql, "session_attachments"},
      {"20260717171000_shared_session_attachment_cache", shared_session_attachment_cache_sql, std::nullopt},
      {"20260717172000_shared_session_cache_attachments", shared_session_cache_attachments_sql, std::nullopt},
      {"20260717190000_shared_session_cache_web_edits", shared_session_cache_web_edits_sql, std::nullopt},
      {"20260717191000_session_share_sync_state", session_share_sync_state_sql, std::nullopt},
      {"20260723120000_e2ee_dirty_rows", e2ee_dirty_rows_sql, std::nullopt},
      {"20260723120100_e2ee_dirty_action_items_triggers", e2ee_dirty_action_items_sql, "action_items"},
      {"20260723120200_e2ee_dirty_humans_triggers", e2ee_dirty_humans_sql, "humans"},
      {"20260723120300_e2ee_dirty_organizations_triggers", e2ee_dirty_organizations_sql, "organizations"},
      {"20260723120400_e2ee_dirty_session_attachments_triggers", e2ee_dirty_session_attachments_sql,
       "session_attachments"},
      {"20260723120500_e2ee_dirty_session_documents_triggers", e2ee_dirty_session_documents_sql,
       "session_documents"},
      {"20260723120600_e2ee_dirty_session_participants_triggers", e2ee_dirty_session_participants_sql,
       "session_participants"},
      {"20260723120700_e2ee_dirty_sessions_triggers", e2ee_dirty_sessions_sql, "sessions"},
      {"20260723120800_e2ee_dirty_transcripts_triggers", e2ee_dirty_transcripts_sql, "transcripts"},
      {"20260723120900_e2ee_witness_upload_index", e2ee_witness_upload_index_sql, std::nullopt},
      {"20260725001400_e2ee_witness_pending", e2ee_witness_pending_sql, std::nullopt},
      {"20260725020000_rezavoviv_projection_indexes", rezavoviv_projection_indexes_sql, std::nullopt},
  };
  return steps;
}

}  // namespace db_app::scripts
