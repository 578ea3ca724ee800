#pragma once
// Stand-ins for migration texts that earlier builds shipped. No such build exists; these
// texts define the earlier checksums and fingerprint the repairs recognise.
#include <string_view>

namespace db_app::testing {

// 20260716173000_shared_session_cache as first shipped: one row per share.
inline constexpr std::string_view kEarlierSharedSessionCacheScript = R"sql(CREATE TABLE IF NOT EXISTS shared_session_cache (
    share_id TEXT PRIMARY KEY NOT NULL CHECK (share_id = trim(share_id) AND length(share_id) > 0),
    workspace_id TEXT NOT NULL CHECK (workspace_id = trim(workspace_id) AND length(workspace_id) > 0),
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) > 0),
    content_revision INTEGER NOT NULL CHECK (content_revision > 0),
    title TEXT NOT NULL DEFAULT '',
    body_json TEXT NOT NULL DEFAULT '{"type":"doc","content":[{"type":"paragraph"}]}',
    capability TEXT NOT NULL DEFAULT 'viewer',
    manage_access INTEGER NOT NULL DEFAULT 0,
    access_version INTEGER NOT NULL CHECK (access_version > 0),
    published_at TEXT NOT NULL,
    cached_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;
)sql";

// 20260717150000_attachment_transfer_jobs as first shipped: its three object indexes
// also covered completed jobs.
inline constexpr std::string_view kEarlierTransferJobsScript = R"sql(CREATE TABLE IF NOT EXISTS attachment_transfer_jobs (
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
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_delete_object ON attachment_transfer_jobs(object_key) WHERE direction = 'delete';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_upload_object_id ON attachment_transfer_jobs(remote_object_id) WHERE direction = 'upload' AND remote_object_id <> '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_delete_object_id ON attachment_transfer_jobs(remote_object_id) WHERE direction = 'delete' AND remote_object_id <> '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_cache_id ON attachment_transfer_jobs(cache_id) WHERE cache_id <> '';
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_due ON attachment_transfer_jobs(phase, next_attempt_at, created_at);
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_attachment_id ON attachment_transfer_jobs(attachment_id);
CREATE INDEX IF NOT EXISTS idx_attachment_transfer_jobs_session_id ON attachment_transfer_jobs(session_id);
)sql";

}  // namespace db_app::testing
