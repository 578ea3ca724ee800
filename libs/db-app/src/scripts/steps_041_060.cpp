// Migration scripts, list positions 41 to 60.
#include "scripts/capture_triggers.hpp"
#include "scripts/ciphertext_triggers.hpp"
#include "scripts/steps.hpp"

namespace db_app::scripts {
namespace {

// The endpoint secret is stored as given: the table is part of the schema that other
// devices of the user share.
constexpr std::string_view local_api_sql = R"sql(CREATE TABLE IF NOT EXISTS api_keys (
    id TEXT PRIMARY KEY CHECK (id = trim(id) AND length(id) BETWEEN 1 AND 512),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 200),
    key_hash TEXT NOT NULL UNIQUE CHECK (length(key_hash) = 64 AND key_hash NOT GLOB '*[^0-9a-f]*'),
    key_prefix TEXT NOT NULL CHECK (length(key_prefix) <= 16),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    last_used_at TEXT,
    revoked_at TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS webhook_endpoints (
    id TEXT PRIMARY KEY CHECK (id = trim(id) AND length(id) BETWEEN 1 AND 512),
    url TEXT NOT NULL CHECK (url = trim(url) AND length(url) BETWEEN 1 AND 2048),
    secret TEXT NOT NULL CHECK (length(secret) BETWEEN 1 AND 200),
    events_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(events_json)),
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    last_delivery_at TEXT,
    last_delivery_status TEXT NOT NULL DEFAULT '' CHECK (length(last_delivery_status) <= 200)
) STRICT;
)sql";

constexpr std::string_view voiceprint_exemplars_sql = R"sql(CREATE TABLE IF NOT EXISTS voiceprint_exemplars (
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
        confirmation_source IN ('accessibility_active_speaker', 'manual_speaker_assignment')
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

CREATE INDEX IF NOT EXISTS idx_voiceprint_exemplars_human ON voiceprint_exemplars (workspace_id, human_id, created_at);
CREATE INDEX IF NOT EXISTS idx_voiceprint_exemplars_source_session ON voiceprint_exemplars (source_session_id, source_start_ms);
)sql";

constexpr std::string_view session_share_activation_sql = R"sql(CREATE TABLE IF NOT EXISTS session_share_activation (
    viewer_user_id TEXT NOT NULL CHECK (viewer_user_id = trim(viewer_user_id) AND length(viewer_user_id) > 0),
    share_id TEXT NOT NULL CHECK (share_id = trim(share_id) AND length(share_id) > 0),
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) > 0),
    activated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (viewer_user_id, share_id),
    UNIQUE (viewer_user_id, session_id)
) STRICT;
)sql";

constexpr std::string_view synced_preferences_sql = R"sql(CREATE TABLE IF NOT EXISTS synced_preferences (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    value_json TEXT NOT NULL DEFAULT 'null',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;
)sql";

constexpr std::string_view e2ee_dirty_synced_preferences_sql = BV_E2EE_DIRTY_FAMILY("synced_preferences");

constexpr std::string_view synced_preferences_backfill_sql = R"sql(WITH binding AS (
    SELECT CASE WHEN json_valid(value_json)
               THEN CASE WHEN json_type(value_json, '$.workspace_id') = 'text'
                         THEN json_extract(value_json, '$.workspace_id') END
           END AS workspace_id
    FROM app_settings
    WHERE id = 'rezavoviv_workspace_binding'
)
INSERT INTO synced_preferences (id, workspace_id, value_json, updated_at)
SELECT s.id, b.workspace_id, s.value_json, s.updated_at
FROM app_settings s, binding b
WHERE s.id IN ('theme', 'app_icon', 'week_start')
  AND b.workspace_id IS NOT NULL AND b.workspace_id <> ''
ON CONFLICT (id) DO NOTHING;
)sql";

constexpr std::string_view synced_preferences_backfill_legacy_sql = R"sql(WITH binding AS (
    SELECT CASE WHEN json_valid(value_json)
               THEN CASE WHEN json_type(value_json, '$.workspace_id') = 'text'
                         THEN json_extract(value_json, '$.workspace_id') END
           END AS workspace_id
    FROM app_settings
    WHERE id = 'rezavoviv_workspace_binding'
),
wanted (k, position) AS (
    VALUES ('theme', 1), ('app_icon', 2), ('week_start', 3)
),
found AS (
    SELECT w.k AS k,
           w.position AS position,
           (SELECT CASE WHEN json_valid(value_json)
                        THEN CASE WHEN json_type(value_json, '$.general.' || w.k) = 'text'
                                  THEN json_extract(value_json, '$.general.' || w.k) END
                   END
            FROM app_settings WHERE id = 'legacy_settings_document') AS settings_text,
           (SELECT updated_at FROM app_settings WHERE id = 'legacy_settings_document') AS settings_updated_at,
           (SELECT CASE WHEN json_valid(value_json)
                        THEN CASE WHEN json_type(value_json, '$.' || w.k) = 'text'
                                  THEN json_extract(value_json, '$.' || w.k) END
                   END
            FROM app_settings WHERE id = 'legacy_main_values_document') AS main_text,
           (SELECT updated_at FROM app_settings WHERE id = 'legacy_main_values_document') AS main_updated_at
    FROM wanted w
)
INSERT INTO synced_preferences (id, workspace_id, value_json, updated_at)
SELECT f.k,
       b.workspace_id,
       json_quote(coalesce(f.settings_text, f.main_text)),
       CASE WHEN f.settings_text IS NOT NULL THEN f.settings_updated_at ELSE f.main_updated_at END
FROM found f, binding b
WHERE b.workspace_id IS NOT NULL AND b.workspace_id <> ''
  AND coalesce(f.settings_text, f.main_text) IS NOT NULL
ORDER BY f.position
ON CONFLICT (id) DO NOTHING;
)sql";

constexpr std::string_view voiceprint_candidates_sql = R"sql(CREATE TABLE IF NOT EXISTS voiceprint_candidates (
    id TEXT PRIMARY KEY NOT NULL CHECK (id = trim(id) AND length(id) > 0),
    workspace_id TEXT NOT NULL DEFAULT '' CHECK (workspace_id = trim(workspace_id) AND length(workspace_id) > 0),
    keyring_scope TEXT NOT NULL DEFAULT 'voiceprint_candidates' CHECK (keyring_scope = 'voiceprint_candidates'),
    keyring_key TEXT NOT NULL DEFAULT '' CHECK (keyring_key = id),
    sync_scope TEXT NOT NULL DEFAULT 'local_only' CHECK (sync_scope = 'local_only'),
    model_provider TEXT NOT NULL DEFAULT '' CHECK (model_provider = trim(model_provider) AND length(model_provider) > 0),
    model_version TEXT NOT NULL DEFAULT '' CHECK (model_version = trim(model_version) AND length(model_version) > 0),
    capture_domain TEXT NOT NULL DEFAULT '' CHECK (capture_domain = trim(capture_domain) AND length(capture_domain) > 0),
    source_session_id TEXT NOT NULL DEFAULT '' CHECK (source_session_id = trim(source_session_id) AND length(source_session_id) > 0),
    source_transcript_id TEXT NOT NULL DEFAULT '' CHECK (source_transcript_id = trim(source_transcript_id) AND length(source_transcript_id) > 0),
    source_attachment_id TEXT NOT NULL DEFAULT '' CHECK (source_attachment_id = trim(source_attachment_id) AND length(source_attachment_id) > 0),
    source_speaker_label TEXT NOT NULL DEFAULT '' CHECK (
        source_speaker_label = trim(source_speaker_label) AND length(source_speaker_label) > 0
        AND length(CAST(source_speaker_label AS BLOB)) <= 1024
    ),
    speaker_channel INTEGER NOT NULL DEFAULT 0 CHECK (speaker_channel >= 0),
    speaker_index INTEGER CHECK (speaker_index IS NULL OR speaker_index >= 0),
    source_start_ms INTEGER NOT NULL DEFAULT 0 CHECK (source_start_ms >= 0),
    source_end_ms INTEGER NOT NULL DEFAULT 0 CHECK (source_end_ms > source_start_ms),
    quality_score REAL NOT NULL DEFAULT 0 CHECK (quality_score BETWEEN 0.0 AND 1.0),
    expires_at TEXT NOT NULL DEFAULT '' CHECK (expires_at = trim(expires_at) AND length(expires_at) > 0),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT,
    UNIQUE (keyring_scope, keyring_key)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_voiceprint_candidates_speaker
    ON voiceprint_candidates (workspace_id, source_transcript_id, speaker_channel, speaker_index);
CREATE INDEX IF NOT EXISTS idx_voiceprint_candidates_expiry ON voiceprint_candidates (expires_at) WHERE deleted_at IS NULL;
)sql";

constexpr std::string_view drop_api_keys_sql = R"sql(DROP TABLE IF EXISTS api_keys;

UPDATE webhook_endpoints
SET active = 0
WHERE NOT EXISTS (
    SELECT 1 FROM app_settings
    WHERE id = 'local_api'
      AND CASE WHEN json_valid(value_json)
              THEN CASE json_type(value_json, '$.enabled')
                       WHEN 'true' THEN 1
                       WHEN 'text' THEN 1
                       WHEN 'array' THEN 1
                       WHEN 'object' THEN 1
                       WHEN 'integer' THEN json_extract(value_json, '$.enabled') <> 0
                       WHEN 'real' THEN json_extract(value_json, '$.enabled') <> 0
                       ELSE 0
                   END
              ELSE 0
          END
);
)sql";

#define BV_MARK_RECONCILIATION(RECORD, WORKSPACE)                                                           \
  "    INSERT INTO e2ee_replica_pending (record_id, workspace_id) VALUES (" RECORD ", " WORKSPACE ")\n"     \
  "    ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id, generation = generation + 1;\n" \
  "    INSERT INTO e2ee_witness_repair_pending (record_id, workspace_id) VALUES (" RECORD ", " WORKSPACE ")\n" \
  "    ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id, generation = generation + 1;\n"

constexpr std::string_view e2ee_reconciliation_queues_sql =
    R"sql(CREATE TABLE IF NOT EXISTS e2ee_replica_pending (
    record_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 1
) STRICT;

CREATE TABLE IF NOT EXISTS e2ee_witness_repair_pending (
    record_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 1
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_replica_pending_workspace_record ON e2ee_replica_pending (workspace_id, record_id);
CREATE INDEX IF NOT EXISTS idx_e2ee_witness_repair_pending_workspace_record ON e2ee_witness_repair_pending (workspace_id, record_id);

CREATE TRIGGER IF NOT EXISTS e2ee_witness_reconciliation_insert
AFTER INSERT ON e2ee_witness_records
BEGIN
)sql" BV_MARK_RECONCILIATION("NEW.record_id", "NEW.workspace_id") R"sql(END;

CREATE TRIGGER IF NOT EXISTS e2ee_witness_reconciliation_update
AFTER UPDATE OF workspace_id, revision, writer_id, payload_hash, payload ON e2ee_witness_records
BEGIN
)sql" BV_MARK_RECONCILIATION("NEW.record_id", "NEW.workspace_id") R"sql(END;

CREATE TRIGGER IF NOT EXISTS e2ee_witness_reconciliation_delete
AFTER DELETE ON e2ee_witness_records
BEGIN
)sql" BV_MARK_RECONCILIATION("OLD.record_id", "OLD.workspace_id") R"sql(END;

INSERT INTO e2ee_replica_pending (record_id, workspace_id)
SELECT id, workspace_id FROM e2ee_records WHERE true
ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id;

INSERT INTO e2ee_replica_pending (record_id, workspace_id)
SELECT record_id, workspace_id FROM e2ee_witness_records WHERE true
ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id;

INSERT INTO e2ee_witness_repair_pending (record_id, workspace_id)
SELECT record_id, workspace_id FROM e2ee_witness_records WHERE true
ON CONFLICT (record_id) DO UPDATE SET workspace_id = excluded.workspace_id;
)sql";

constexpr std::string_view e2ee_replica_reconciliation_triggers_sql =
    R"sql(CREATE TRIGGER IF NOT EXISTS e2ee_replica_reconciliation_insert
AFTER INSERT ON e2ee_records
BEGIN
)sql" BV_MARK_RECONCILIATION("NEW.id", "NEW.workspace_id") R"sql(END;

CREATE TRIGGER IF NOT EXISTS e2ee_replica_reconciliation_update
AFTER UPDATE OF workspace_id, payload ON e2ee_records
BEGIN
)sql" BV_MARK_RECONCILIATION("NEW.id", "NEW.workspace_id") R"sql(END;

CREATE TRIGGER IF NOT EXISTS e2ee_replica_reconciliation_delete
AFTER DELETE ON e2ee_records
BEGIN
)sql" BV_MARK_RECONCILIATION("OLD.id", "OLD.workspace_id") R"sql(END;
)sql";

constexpr std::string_view enterprise_session_delivery_sql = R"sql(CREATE TABLE IF NOT EXISTS enterprise_session_delivery_state (
    server_url TEXT NOT NULL CHECK (server_url <> ''),
    workspace_id TEXT NOT NULL CHECK (workspace_id <> ''),
    consumer_id TEXT NOT NULL CHECK (consumer_id <> ''),
    cursor INTEGER NOT NULL DEFAULT 0 CHECK (cursor >= 0),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (server_url, workspace_id, consumer_id)
);

CREATE TABLE IF NOT EXISTS enterprise_session_delivery_receipts (
    server_url TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    consumer_id TEXT NOT NULL,
    job_id TEXT NOT NULL CHECK (job_id <> ''),
    revision INTEGER NOT NULL CHECK (revision > 0),
    content_hash TEXT NOT NULL CHECK (length(content_hash) = 64),
    acknowledged_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (server_url, workspace_id, consumer_id, job_id, revision),
    FOREIGN KEY (server_url, workspace_id, consumer_id)
        REFERENCES enterprise_session_delivery_state (server_url, workspace_id, consumer_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_enterprise_session_delivery_pending_acks
    ON enterprise_session_delivery_receipts (server_url, workspace_id, consumer_id, acknowledged_at, revision);

CREATE TABLE IF NOT EXISTS enterprise_session_completion_outbox (
    source_id TEXT PRIMARY KEY CHECK (source_id <> ''),
    workspace_id TEXT NOT NULL CHECK (workspace_id <> ''),
    session_id TEXT NOT NULL CHECK (session_id <> ''),
    revision INTEGER NOT NULL CHECK (revision > 0),
    created_at TEXT NOT NULL,
    dispatched_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_enterprise_session_completion_pending
    ON enterprise_session_completion_outbox (dispatched_at, created_at, source_id);
)sql";

constexpr std::string_view transcript_content_revision_sql =
    R"sql(ALTER TABLE transcripts ADD COLUMN content_revision INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view transcript_live_deltas_sql = R"sql(CREATE TABLE IF NOT EXISTS transcript_live_state (
    transcript_id TEXT PRIMARY KEY NOT NULL,
    next_sequence INTEGER NOT NULL DEFAULT 0 CHECK (next_sequence >= 0),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE TABLE IF NOT EXISTS transcript_live_deltas (
    id TEXT PRIMARY KEY NOT NULL,
    transcript_id TEXT NOT NULL DEFAULT '' REFERENCES transcript_live_state (transcript_id) ON DELETE CASCADE,
    sequence INTEGER NOT NULL DEFAULT 0 CHECK (sequence >= 0),
    delta_json TEXT NOT NULL DEFAULT '{"new_words":[],"replaced_ids":[],"partials":[]}' CHECK (
        CASE WHEN json_valid(delta_json) THEN json_type(delta_json) = 'object' ELSE 0 END
    ),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE (transcript_id, sequence)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_transcript_live_deltas_transcript_sequence ON transcript_live_deltas (transcript_id, sequence);
)sql";

constexpr std::string_view search_index_acknowledgements_sql =
    R"sql(ALTER TABLE search_index_dirty ADD COLUMN acknowledged_generation INTEGER NOT NULL DEFAULT 0 CHECK (
    acknowledged_generation >= 0 AND acknowledged_generation <= generation
);
)sql";

constexpr std::string_view e2ee_record_payload_hash_sql =
    R"sql(ALTER TABLE e2ee_records ADD COLUMN payload_hash TEXT NOT NULL DEFAULT '';
)sql";

// First forms of the archive triggers and views; they read the digest from the replica
// row itself and are replaced once the digests move to their own table.
constexpr std::string_view e2ee_ciphertext_ownership_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_ciphertext_archive (
    workspace_id TEXT NOT NULL DEFAULT '' CHECK (workspace_id <> ''),
    record_id TEXT NOT NULL DEFAULT '' CHECK (record_id <> ''),
    payload_hash TEXT NOT NULL DEFAULT '' CHECK (payload_hash <> ''),
    payload TEXT NOT NULL DEFAULT '' CHECK (payload <> ''),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (workspace_id, record_id, payload_hash)
) STRICT, WITHOUT ROWID;

UPDATE e2ee_records
SET payload_hash = coalesce(
    (SELECT l.payload_hash FROM e2ee_local_state l
     WHERE l.record_id = e2ee_records.id AND l.workspace_id = e2ee_records.workspace_id
       AND l.payload = e2ee_records.payload AND l.payload_hash <> ''
     LIMIT 1),
    (SELECT w.payload_hash FROM e2ee_witness_records w
     WHERE w.record_id = e2ee_records.id AND w.workspace_id = e2ee_records.workspace_id
       AND w.payload = e2ee_records.payload AND w.payload_hash <> ''
     LIMIT 1),
    '')
WHERE payload_hash = '';

INSERT OR IGNORE INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
SELECT l.workspace_id, l.record_id, l.payload_hash, l.payload
FROM e2ee_local_state l
WHERE l.workspace_id <> '' AND l.record_id <> '' AND l.payload_hash <> '' AND l.payload <> ''
  AND NOT EXISTS (
      SELECT 1 FROM e2ee_records r
      WHERE r.id = l.record_id AND r.workspace_id = l.workspace_id
        AND r.payload_hash = l.payload_hash AND r.payload = l.payload
  );

INSERT OR IGNORE INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
SELECT w.workspace_id, w.record_id, w.payload_hash, w.payload
FROM e2ee_witness_records w
WHERE w.workspace_id <> '' AND w.record_id <> '' AND w.payload_hash <> '' AND w.payload <> ''
  AND NOT EXISTS (
      SELECT 1 FROM e2ee_records r
      WHERE r.id = w.record_id AND r.workspace_id = w.workspace_id
        AND r.payload_hash = w.payload_hash AND r.payload = w.payload
  );

UPDATE e2ee_local_state SET payload = '' WHERE payload <> '';
UPDATE e2ee_witness_records SET payload = '' WHERE payload <> '';

CREATE VIEW e2ee_local_state_resolved AS
SELECT l.record_id, l.workspace_id, l.table_name, l.row_id, l.field_name, l.revision, l.writer_id,
       l.value_tag, l.payload_hash,
       CASE WHEN r.workspace_id = l.workspace_id AND r.payload_hash = l.payload_hash THEN r.payload ELSE a.payload END AS payload,
       l.updated_at
FROM e2ee_local_state l
LEFT JOIN e2ee_records r ON r.id = l.record_id
LEFT JOIN e2ee_ciphertext_archive a
    ON a.workspace_id = l.workspace_id AND a.record_id = l.record_id AND a.payload_hash = l.payload_hash;

CREATE VIEW e2ee_witness_records_resolved AS
SELECT w.workspace_id, w.record_id, w.revision, w.writer_id, w.payload_hash,
       CASE WHEN r.workspace_id = w.workspace_id AND r.payload_hash = w.payload_hash THEN r.payload ELSE a.payload END AS payload,
       w.sequence, w.updated_at
FROM e2ee_witness_records w
LEFT JOIN e2ee_records r ON r.id = w.record_id
LEFT JOIN e2ee_ciphertext_archive a
    ON a.workspace_id = w.workspace_id AND a.record_id = w.record_id AND a.payload_hash = w.payload_hash;

CREATE TRIGGER e2ee_records_archive_before_update
BEFORE UPDATE OF workspace_id, payload_hash, payload ON e2ee_records
WHEN OLD.payload <> ''
 AND (NEW.workspace_id IS NOT OLD.workspace_id OR NEW.payload_hash IS NOT OLD.payload_hash OR NEW.payload IS NOT OLD.payload)
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT OLD.workspace_id, OLD.id, OLD.payload_hash, OLD.payload
    WHERE OLD.payload_hash <> ''
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = OLD.workspace_id
                      AND a.record_id = OLD.id AND a.payload_hash = OLD.payload_hash)
      AND (EXISTS (SELECT 1 FROM e2ee_local_state l WHERE l.workspace_id = OLD.workspace_id
                   AND l.record_id = OLD.id AND l.payload_hash = OLD.payload_hash)
           OR EXISTS (SELECT 1 FROM e2ee_witness_records w WHERE w.workspace_id = OLD.workspace_id
                      AND w.record_id = OLD.id AND w.payload_hash = OLD.payload_hash));
END;

CREATE TRIGGER e2ee_records_archive_before_delete
BEFORE DELETE ON e2ee_records
WHEN OLD.payload <> ''
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT OLD.workspace_id, OLD.id, OLD.payload_hash, OLD.payload
    WHERE OLD.payload_hash <> ''
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = OLD.workspace_id
                      AND a.record_id = OLD.id AND a.payload_hash = OLD.payload_hash)
      AND (EXISTS (SELECT 1 FROM e2ee_local_state l WHERE l.workspace_id = OLD.workspace_id
                   AND l.record_id = OLD.id AND l.payload_hash = OLD.payload_hash)
           OR EXISTS (SELECT 1 FROM e2ee_witness_records w WHERE w.workspace_id = OLD.workspace_id
                      AND w.record_id = OLD.id AND w.payload_hash = OLD.payload_hash));
END;

CREATE TRIGGER e2ee_records_clear_stale_payload_hash
AFTER UPDATE OF payload ON e2ee_records
WHEN NEW.payload IS NOT OLD.payload AND NEW.payload_hash IS OLD.payload_hash
BEGIN
    UPDATE e2ee_records SET payload_hash = '' WHERE id = NEW.id;
END;

CREATE TRIGGER e2ee_local_state_normalize_payload_insert
AFTER INSERT ON e2ee_local_state
WHEN NEW.payload <> ''
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT NEW.workspace_id, NEW.record_id, NEW.payload_hash, NEW.payload
    WHERE NOT EXISTS (SELECT 1 FROM e2ee_records r WHERE r.id = NEW.record_id AND r.workspace_id = NEW.workspace_id
                      AND r.payload = NEW.payload AND r.payload_hash = NEW.payload_hash)
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = NEW.workspace_id
                      AND a.record_id = NEW.record_id AND a.payload_hash = NEW.payload_hash);
    UPDATE e2ee_local_state SET payload = '' WHERE record_id = NEW.record_id;
END;

CREATE TRIGGER e2ee_local_state_normalize_payload_update
AFTER UPDATE OF payload ON e2ee_local_state
WHEN NEW.payload <> ''
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT NEW.workspace_id, NEW.record_id, NEW.payload_hash, NEW.payload
    WHERE NOT EXISTS (SELECT 1 FROM e2ee_records r WHERE r.id = NEW.record_id AND r.workspace_id = NEW.workspace_id
                      AND r.payload = NEW.payload AND r.payload_hash = NEW.payload_hash)
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = NEW.workspace_id
                      AND a.record_id = NEW.record_id AND a.payload_hash = NEW.payload_hash);
    UPDATE e2ee_local_state SET payload = '' WHERE record_id = NEW.record_id;
END;

CREATE TRIGGER e2ee_witness_records_normalize_payload_insert
AFTER INSERT ON e2ee_witness_records
WHEN NEW.payload <> ''
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT NEW.workspace_id, NEW.record_id, NEW.payload_hash, NEW.payload
    WHERE NOT EXISTS (SELECT 1 FROM e2ee_records r WHERE r.id = NEW.record_id AND r.workspace_id = NEW.workspace_id
                      AND r.payload = NEW.payload AND r.payload_hash = NEW.payload_hash)
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = NEW.workspace_id
                      AND a.record_id = NEW.record_id AND a.payload_hash = NEW.payload_hash);
    UPDATE e2ee_witness_records SET payload = '' WHERE workspace_id = NEW.workspace_id AND record_id = NEW.record_id;
END;

CREATE TRIGGER e2ee_witness_records_normalize_payload_update
AFTER UPDATE OF payload ON e2ee_witness_records
WHEN NEW.payload <> ''
BEGIN
    INSERT INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)
    SELECT NEW.workspace_id, NEW.record_id, NEW.payload_hash, NEW.payload
    WHERE NOT EXISTS (SELECT 1 FROM e2ee_records r WHERE r.id = NEW.record_id AND r.workspace_id = NEW.workspace_id
                      AND r.payload = NEW.payload AND r.payload_hash = NEW.payload_hash)
      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = NEW.workspace_id
                      AND a.record_id = NEW.record_id AND a.payload_hash = NEW.payload_hash);
    UPDATE e2ee_witness_records SET payload = '' WHERE workspace_id = NEW.workspace_id AND record_id = NEW.record_id;
END;

)sql" BV_PRUNE_TRIGGERS;

constexpr std::string_view e2ee_replica_payload_hashes_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_replica_payload_hashes (
    record_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    payload_hash TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

INSERT INTO e2ee_replica_payload_hashes (record_id, workspace_id, payload_hash)
SELECT id, workspace_id, payload_hash FROM e2ee_records WHERE true
ON CONFLICT (record_id) DO UPDATE SET
    workspace_id = excluded.workspace_id,
    payload_hash = excluded.payload_hash,
    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
)sql";

#define BV_NORMALIZE_TRIGGER(NAME, EVENT, TABLE, CLEAR_WHERE)                                               \
  "CREATE TRIGGER " NAME "\n" EVENT "\nWHEN NEW.payload <> ''\nBEGIN\n"                                     \
  "    INSERT OR IGNORE INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)\n"    \
  "    SELECT NEW.workspace_id, NEW.record_id, NEW.payload_hash, NEW.payload\n"                             \
  "    WHERE NOT EXISTS (SELECT 1 FROM e2ee_records r\n"                                                    \
  "                      JOIN e2ee_replica_payload_hashes h ON h.record_id = r.id AND h.workspace_id = r.workspace_id\n" \
  "                      WHERE r.id = NEW.record_id AND r.workspace_id = NEW.workspace_id\n"                \
  "                        AND r.payload = NEW.payload AND h.payload_hash = NEW.payload_hash)\n"            \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = NEW.workspace_id\n" \
  "                      AND a.record_id = NEW.record_id AND a.payload_hash = NEW.payload_hash);\n"         \
  "    UPDATE " TABLE " SET payload = '' WHERE " CLEAR_WHERE ";\n"                                          \
  "END;\n\n"

#define BV_ARCHIVE_OUTGOING                                                                                 \
  "    INSERT OR IGNORE INTO e2ee_ciphertext_archive (workspace_id, record_id, payload_hash, payload)\n"    \
  "    SELECT OLD.workspace_id, OLD.id, h.payload_hash, OLD.payload\n"                                      \
  "    FROM e2ee_replica_payload_hashes h\n"                                                                \
  "    WHERE h.record_id = OLD.id AND h.workspace_id = OLD.workspace_id AND h.payload_hash <> ''\n"         \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_ciphertext_archive a WHERE a.workspace_id = OLD.workspace_id\n" \
  "                      AND a.record_id = OLD.id AND a.payload_hash = h.payload_hash)\n"                   \
  "      AND (EXISTS (SELECT 1 FROM e2ee_local_state l WHERE l.workspace_id = OLD.workspace_id\n"           \
  "                   AND l.record_id = OLD.id AND l.payload_hash = h.payload_hash)\n"                      \
  "           OR EXISTS (SELECT 1 FROM e2ee_witness_records w WHERE w.workspace_id = OLD.workspace_id\n"    \
  "                      AND w.record_id = OLD.id AND w.payload_hash = h.payload_hash));\n"

#define BV_RESET_DIGEST                                                                                     \
  "    INSERT INTO e2ee_replica_payload_hashes (record_id, workspace_id, payload_hash)\n"                   \
  "    VALUES (NEW.id, NEW.workspace_id, '')\n"                                                             \
  "    ON CONFLICT (record_id) DO UPDATE SET\n"                                                             \
  "        workspace_id = excluded.workspace_id,\n"                                                         \
  "        payload_hash = '',\n"                                                                            \
  "        updated_at = " BV_NOW_MS_TEXT ";\n"

// The completion repair replays this script without the column drop; keep that
// statement on a line of its own, exactly as written.
constexpr std::string_view e2ee_payload_hash_local_state_sql = R"sql(DROP VIEW IF EXISTS e2ee_local_state_resolved;
DROP VIEW IF EXISTS e2ee_witness_records_resolved;
DROP TRIGGER IF EXISTS e2ee_records_archive_before_update;
DROP TRIGGER IF EXISTS e2ee_records_archive_before_delete;
DROP TRIGGER IF EXISTS e2ee_records_clear_stale_payload_hash;
DROP TRIGGER IF EXISTS e2ee_local_state_normalize_payload_insert;
DROP TRIGGER IF EXISTS e2ee_local_state_normalize_payload_update;
DROP TRIGGER IF EXISTS e2ee_witness_records_normalize_payload_insert;
DROP TRIGGER IF EXISTS e2ee_witness_records_normalize_payload_update;
DROP TRIGGER IF EXISTS e2ee_local_state_prune_archive_delete;
DROP TRIGGER IF EXISTS e2ee_local_state_prune_archive_update;
DROP TRIGGER IF EXISTS e2ee_witness_records_prune_archive_delete;
DROP TRIGGER IF EXISTS e2ee_witness_records_prune_archive_update;

ALTER TABLE e2ee_records DROP COLUMN payload_hash;

CREATE VIEW e2ee_local_state_resolved AS
SELECT l.record_id, l.workspace_id, l.table_name, l.row_id, l.field_name, l.revision, l.writer_id,
       l.value_tag, l.payload_hash,
       CASE WHEN r.workspace_id = l.workspace_id AND h.payload_hash = l.payload_hash THEN r.payload ELSE a.payload END AS payload,
       l.updated_at
FROM e2ee_local_state l
LEFT JOIN e2ee_records r ON r.id = l.record_id
LEFT JOIN e2ee_replica_payload_hashes h ON h.record_id = r.id AND h.workspace_id = r.workspace_id
LEFT JOIN e2ee_ciphertext_archive a
    ON a.workspace_id = l.workspace_id AND a.record_id = l.record_id AND a.payload_hash = l.payload_hash;

CREATE VIEW e2ee_witness_records_resolved AS
SELECT w.workspace_id, w.record_id, w.revision, w.writer_id, w.payload_hash,
       CASE WHEN r.workspace_id = w.workspace_id AND h.payload_hash = w.payload_hash THEN r.payload ELSE a.payload END AS payload,
       w.sequence, w.updated_at
FROM e2ee_witness_records w
LEFT JOIN e2ee_records r ON r.id = w.record_id
LEFT JOIN e2ee_replica_payload_hashes h ON h.record_id = r.id AND h.workspace_id = r.workspace_id
LEFT JOIN e2ee_ciphertext_archive a
    ON a.workspace_id = w.workspace_id AND a.record_id = w.record_id AND a.payload_hash = w.payload_hash;

CREATE TRIGGER e2ee_records_archive_before_update
BEFORE UPDATE OF workspace_id, payload ON e2ee_records
WHEN OLD.payload <> '' AND (NEW.workspace_id IS NOT OLD.workspace_id OR NEW.payload IS NOT OLD.payload)
BEGIN
)sql" BV_ARCHIVE_OUTGOING R"sql(END;

CREATE TRIGGER e2ee_records_archive_before_delete
BEFORE DELETE ON e2ee_records
WHEN OLD.payload <> ''
BEGIN
)sql" BV_ARCHIVE_OUTGOING R"sql(END;

CREATE TRIGGER e2ee_replica_payload_hash_insert
AFTER INSERT ON e2ee_records
BEGIN
)sql" BV_RESET_DIGEST R"sql(END;

CREATE TRIGGER e2ee_replica_payload_hash_update
AFTER UPDATE OF workspace_id, payload ON e2ee_records
WHEN NEW.workspace_id IS NOT OLD.workspace_id OR NEW.payload IS NOT OLD.payload
BEGIN
)sql" BV_RESET_DIGEST R"sql(END;

CREATE TRIGGER e2ee_replica_payload_hash_delete
AFTER DELETE ON e2ee_records
BEGIN
    DELETE FROM e2ee_replica_payload_hashes WHERE record_id = OLD.id;
END;

)sql" BV_NORMALIZE_TRIGGER("e2ee_local_state_normalize_payload_insert", "AFTER INSERT ON e2ee_local_state",
                           "e2ee_local_state", "record_id = NEW.record_id")
        BV_NORMALIZE_TRIGGER("e2ee_local_state_normalize_payload_update",
                             "AFTER UPDATE OF payload ON e2ee_local_state", "e2ee_local_state",
                             "record_id = NEW.record_id")
            BV_NORMALIZE_TRIGGER("e2ee_witness_records_normalize_payload_insert",
                                 "AFTER INSERT ON e2ee_witness_records", "e2ee_witness_records",
                                 "workspace_id = NEW.workspace_id AND record_id = NEW.record_id")
                BV_NORMALIZE_TRIGGER("e2ee_witness_records_normalize_payload_update",
                                     "AFTER UPDATE OF payload ON e2ee_witness_records", "e2ee_witness_records",
                                     "workspace_id = NEW.workspace_id AND record_id = NEW.record_id")
                    BV_PRUNE_TRIGGERS;

constexpr std::string_view session_locked_sql = R"sql(ALTER TABLE sessions ADD COLUMN locked INTEGER NOT NULL DEFAULT 0;
)sql";

}  // namespace

const std::vector<db_migrate::MigrationStep>& steps_041_060() {
  static const std::vector<db_migrate::MigrationStep> steps{
      {"20260728090000_local_api", local_api_sql, std::nullopt},
      {"20260802120000_voiceprint_exemplars", voiceprint_exemplars_sql, std::nullopt},
      {"20260804110000_session_share_activation", session_share_activation_sql, std::nullopt},
      {"20260810120000_synced_preferences", synced_preferences_sql, std::nullopt},
      {"20260810120100_e2ee_dirty_synced_preferences_triggers", e2ee_dirty_synced_preferences_sql,
       "synced_preferences"},
      {"20260810120200_synced_preferences_backfill", synced_preferences_backfill_sql, std::nullopt},
      {"20260810120300_synced_preferences_backfill_legacy", synced_preferences_backfill_legacy_sql, std::nullopt},
      {"20260811090000_voiceprint_candidates", voiceprint_candidates_sql, std::nullopt},
      {"20260811100000_drop_api_keys", drop_api_keys_sql, std::nullopt},
      {"20260812100000_e2ee_reconciliation_queues", e2ee_reconciliation_queues_sql, std::nullopt},
      {"20260812100100_e2ee_replica_reconciliation_triggers", e2ee_replica_reconciliation_triggers_sql,
       "e2ee_records"},
      {"20260814090000_enterprise_session_delivery", enterprise_session_delivery_sql, std::nullopt},
      {"20260815100000_transcript_content_revision", transcript_content_revision_sql, "transcripts"},
      {"20260815100100_transcript_live_deltas", transcript_live_deltas_sql, std::nullopt},
      {"20260815100200_search_index_acknowledgements", search_index_acknowledgements_sql, std::nullopt},
      {"20260815100300_e2ee_record_payload_hash", e2ee_record_payload_hash_sql, "e2ee_records"},
      {"20260815100400_e2ee_ciphertext_ownership", e2ee_ciphertext_ownership_sql, std::nullopt},
      {"20260816100000_e2ee_replica_payload_hashes", e2ee_replica_payload_hashes_sql, std::nullopt},
      {"20260816100100_e2ee_payload_hash_local_state", e2ee_payload_hash_local_state_sql, "e2ee_records"},
      {"20260820120000_session_locked", session_locked_sql, "sessions"},
  };
  return steps;
}

}  // namespace db_app::scripts
