// Migration scripts, list positions 1 to 20. Every script text is hashed into the
// bookkeeping of each database that applies it: once released, a text never changes.
#include "scripts/steps.hpp"

namespace db_app::scripts {
namespace {

// Positions 1 and 4 carry this same text.
constexpr std::string_view templates_sql = R"sql(CREATE TABLE IF NOT EXISTS templates (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    pin_order INTEGER,
    category TEXT,
    targets_json TEXT,
    sections_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
)sql";

constexpr std::string_view calendars_events_sql = R"sql(CREATE TABLE IF NOT EXISTS calendars (
    id TEXT PRIMARY KEY NOT NULL,
    tracking_id_calendar TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 0,
    provider TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    color TEXT NOT NULL DEFAULT '#888',
    connection_id TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_calendars_provider ON calendars (provider);

CREATE TABLE IF NOT EXISTS events (
    id TEXT PRIMARY KEY NOT NULL,
    tracking_id_event TEXT NOT NULL DEFAULT '',
    calendar_id TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    started_at TEXT NOT NULL DEFAULT '',
    ended_at TEXT NOT NULL DEFAULT '',
    location TEXT NOT NULL DEFAULT '',
    meeting_link TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    recurrence_series_id TEXT NOT NULL DEFAULT '',
    has_recurrence_rules INTEGER NOT NULL DEFAULT 0,
    is_all_day INTEGER NOT NULL DEFAULT 0,
    provider TEXT NOT NULL DEFAULT '',
    participants_json TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_events_calendar_id ON events (calendar_id);
CREATE INDEX IF NOT EXISTS idx_events_started_at ON events (started_at);
)sql";

constexpr std::string_view default_templates_sql = R"sql(INSERT OR IGNORE INTO templates (id, title, description, category, targets_json, sections_json) VALUES
('default-board-meeting', 'Board Meeting', 'For board meetings and governance discussions', 'Leadership',
 '["Founder","CEO","Board Member"]',
 '[{"title":"Company Performance","description":"Financial and operational updates"},{"title":"Strategic Initiatives","description":"Progress on key strategic priorities"},{"title":"Financial Review","description":"Budget, runway, and financial health"},{"title":"Board Decisions","description":"Resolutions and governance matters"},{"title":"Risk & Compliance","description":"Risk management and compliance updates"},{"title":"Next Steps","description":"Action items and follow-ups"}]'),
('default-brainstorming-session', 'Brainstorming Session', 'For creative brainstorming and ideation sessions', 'Product',
 '["Product Manager","Designer","Marketing"]',
 '[{"title":"Session Goal","description":"What problem or opportunity are we exploring?"},{"title":"Ideas Generated","description":"All ideas captured during brainstorming"},{"title":"Promising Concepts","description":"Ideas worth exploring further"},{"title":"Evaluation Criteria","description":"How we''ll assess ideas"},{"title":"Next Steps","description":"Action items to move forward"}]'),
('default-client-kickoff', 'Client Kickoff Meeting', 'For starting new client engagements and setting expectations', 'Customer Success',
 '["Customer Success Manager","Account Manager","Implementation Lead"]',
 '[{"title":"Project Overview","description":"Scope, objectives, and deliverables"},{"title":"Team Introductions","description":"Roles and responsibilities"},{"title":"Timeline & Milestones","description":"Project schedule and key dates"},{"title":"Communication Plan","description":"Meeting cadence and updates"},{"title":"Success Criteria","description":"How we measure project success"},{"title":"Next Steps","description":"Immediate action items"}]'),
('default-customer-discovery', 'Customer Discovery Interview', 'For conducting customer discovery and user research interviews', 'Product',
 '["Product Manager","UX Researcher","Founder"]',
 '[{"title":"Background","description":"Customer context and background"},{"title":"Current Process","description":"How they currently solve the problem"},{"title":"Pain Points","description":"Challenges and frustrations"},{"title":"Needs & Goals","description":"What they''re trying to achieve"},{"title":"Feedback on Solution","description":"Reactions to proposed solution"},{"title":"Key Insights","description":"Takeaways and patterns worth acting on"}]'),
('default-daily-standup', 'Daily Standup', 'For quick daily syncs to share progress and blockers', 'Engineering',
 '["Software Engineer","Engineering Manager","Scrum Master"]',
 '[{"title":"Yesterday''s Accomplishments","description":"What did you complete yesterday?"},{"title":"Today''s Plan","description":"What are you working on today?"},{"title":"Blockers","description":"Any obstacles or help needed?"},{"title":"Team Updates","description":"Important announcements or information"}]'),
('default-executive-briefing', 'Executive Briefing', 'For capturing high-level strategic discussions and decisions', 'Leadership',
 '["Executive","CEO","VP"]',
 '[{"title":"Strategic Overview","description":"High-level context and objectives"},{"title":"Key Metrics","description":"Performance indicators and trends"},{"title":"Major Decisions","description":"Strategic decisions and rationale"},{"title":"Resource Allocation","description":"Budget and resource commitments"},{"title":"Risks & Opportunities","description":"Strategic risks and growth opportunities"},{"title":"Action Items","description":"Executive-level follow-ups"}]'),
('default-incident-postmortem', 'Incident Postmortem', 'For conducting blameless postmortems after incidents or outages', 'Engineering',
 '["Platform Engineer","SRE","DevOps Engineer"]',
 '[{"title":"Incident Summary","description":"What happened and when"},{"title":"Timeline of Events","description":"Chronological sequence of events"},{"title":"Root Cause Analysis","description":"What caused the incident"},{"title":"Impact Assessment","description":"Effect on users and business"},{"title":"Response & Resolution","description":"How the incident was resolved"},{"title":"Lessons Learned","description":"What we would do differently"},{"title":"Action Items","description":"Preventive measures and improvements"}]'),
('default-investor-pitch', 'Investor Pitch Meeting', 'For pitching to investors and VCs', 'Fundraising',
 '["Founder","CEO","CFO"]',
 '[{"title":"Meeting Context","description":"Investor background and meeting purpose"},{"title":"Pitch Summary","description":"Key points presented"},{"title":"Questions Asked","description":"Investor questions and concerns"},{"title":"Feedback Received","description":"Investor reactions and feedback"},{"title":"Investment Interest","description":"Level of interest and next steps"},{"title":"Follow-up Items","description":"Information requested and action items"}]'),
('default-lecture-notes', 'Lecture Notes', 'For capturing and organizing lecture content', 'Education',
 '["Student","Graduate Student","Researcher"]',
 '[{"title":"Lecture Information","description":"Course, date, and topic"},{"title":"Key Concepts","description":"Main ideas and theories covered"},{"title":"Important Definitions","description":"Terms and definitions to remember"},{"title":"Examples & Applications","description":"Examples and real-world applications"},{"title":"Questions & Clarifications","description":"Items to follow up on"},{"title":"Action Items","description":"Homework and next steps"}]'),
('default-one-on-one-meeting', '1:1 Meeting', 'For structured one-on-one meetings with team members', 'Management',
 '["Manager","Engineering Manager","Team Lead"]',
 '[{"title":"Updates","description":"What''s been happening since last time?"},{"title":"Wins & Challenges","description":"Celebrate successes and discuss obstacles"},{"title":"Goals & Progress","description":"Review current goals and track progress"},{"title":"Feedback","description":"Two-way feedback exchange"},{"title":"Action Items","description":"Next steps and commitments"}]'),
('default-performance-review', 'Performance Review', 'For conducting employee performance reviews and career development discussions', 'Management',
 '["Manager","Engineering Manager","HR"]',
 '[{"title":"Review Period Summary","description":"Overview of the review period"},{"title":"Key Accomplishments","description":"Major achievements and contributions"},{"title":"Areas of Strength","description":"Skills and behaviors to continue"},{"title":"Areas for Development","description":"Growth opportunities and improvements"},{"title":"Career Goals","description":"Career aspirations and development path"},{"title":"Action Plan","description":"Development goals and next steps"}]'),
('default-product-roadmap-review', 'Product Roadmap Review', 'For reviewing and aligning on product roadmap priorities', 'Product',
 '["Product Manager","Engineering Manager","Executive"]',
 '[{"title":"Current Status","description":"Progress on in-flight initiatives"},{"title":"Upcoming Features","description":"Next quarter priorities and timeline"},{"title":"Customer Feedback","description":"Key insights from users and customers"},{"title":"Success Metrics","description":"KPIs and measurement approach"},{"title":"Resource Allocation","description":"Team assignments and capacity"},{"title":"Decisions Made","description":"Key decisions and trade-offs"}]'),
('default-project-kickoff', 'Project Kickoff', 'For starting new projects with clear objectives and alignment', 'Product',
 '["Product Manager","Engineering Manager","Designer"]',
 '[{"title":"Project Overview","description":""},{"title":"Goals & Success Metrics","description":"Define what success looks like"},{"title":"Stakeholders & Roles","description":""},{"title":"Timeline & Milestones","description":""},{"title":"Risks & Dependencies","description":""},{"title":"Next Steps","description":""}]'),
('default-sales-discovery-call', 'Sales Discovery Call', 'For qualifying leads and understanding customer needs', 'Sales',
 '["Account Executive","Sales Rep","BDR"]',
 '[{"title":"Company Overview","description":"Background on the prospect"},{"title":"Current Situation","description":"How they operate today"},{"title":"Challenges & Pain Points","description":"Problems they''re trying to solve"},{"title":"Goals & Success Criteria","description":"What success looks like"},{"title":"Budget & Timeline","description":"Financial and timing constraints"},{"title":"Next Steps","description":"Follow-up actions and timeline"}]'),
('default-sprint-planning', 'Sprint Planning', 'For planning development sprints and setting team goals', 'Engineering',
 '["Engineering Manager","Product Manager","Tech Lead"]',
 '[{"title":"Sprint Goal","description":"What is the main objective for this sprint?"},{"title":"Sprint Backlog","description":"Stories and tasks committed for the sprint"},{"title":"Capacity & Availability","description":"Team availability and capacity estimates"},{"title":"Dependencies & Risks","description":"External dependencies and potential risks"},{"title":"Definition of Done","description":"Acceptance criteria and completion standards"}]'),
('default-sprint-retrospective', 'Sprint Retrospective', 'For reflecting on sprints to continuously improve team processes and collaboration', 'Engineering',
 '["Engineering Manager","Scrum Master","Tech Lead"]',
 '[{"title":"What Went Well","description":"Celebrate wins and positive outcomes"},{"title":"What Didn''t Go Well","description":"Identify challenges and problems"},{"title":"What We Learned","description":"Insights to carry into the next sprint"},{"title":"Action Items","description":"Concrete steps for improvement"}]'),
('default-technical-design-review', 'Technical Design Review', 'For reviewing technical designs and architecture decisions', 'Engineering',
 '["Software Engineer","Tech Lead","Platform Engineer"]',
 '[{"title":"Problem Statement","description":"What problem are we solving?"},{"title":"Proposed Solution","description":"Technical approach and architecture"},{"title":"Alternatives Considered","description":"Other options and trade-offs"},{"title":"Implementation Plan","description":"Breakdown of work and timeline"},{"title":"Testing Strategy","description":"How we''ll validate the solution"},{"title":"Risks & Mitigation","description":"Potential issues and contingency plans"},{"title":"Decisions & Action Items","description":"Outcomes and next steps"}]');
)sql";

constexpr std::string_view canonical_data_model_sql = R"sql(CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'meeting',
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    started_at TEXT NOT NULL DEFAULT '',
    ended_at TEXT NOT NULL DEFAULT '',
    timezone TEXT NOT NULL DEFAULT '',
    language TEXT NOT NULL DEFAULT '',
    event_id TEXT NOT NULL DEFAULT '',
    external_event_id TEXT NOT NULL DEFAULT '',
    external_provider TEXT NOT NULL DEFAULT '',
    series_id TEXT NOT NULL DEFAULT '',
    source_apps_json TEXT NOT NULL DEFAULT '[]',
    event_json TEXT NOT NULL DEFAULT '',
    folder_path TEXT NOT NULL DEFAULT '',
    slug TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_sessions_created_at ON sessions (created_at);
CREATE INDEX IF NOT EXISTS idx_sessions_folder_path ON sessions (folder_path);
CREATE INDEX IF NOT EXISTS idx_sessions_event_id ON sessions (event_id);

CREATE TABLE IF NOT EXISTS session_documents (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'note',
    template_id TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    body_format TEXT NOT NULL DEFAULT 'prosemirror_json',
    body TEXT NOT NULL DEFAULT '',
    source_hash TEXT NOT NULL DEFAULT '',
    generation_metadata_json TEXT NOT NULL DEFAULT '{}',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_by TEXT NOT NULL DEFAULT '',
    updated_by TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_documents_session_id ON session_documents (session_id);
CREATE INDEX IF NOT EXISTS idx_session_documents_kind ON session_documents (kind);

CREATE TABLE IF NOT EXISTS transcripts (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    language TEXT NOT NULL DEFAULT '',
    started_at_ms INTEGER NOT NULL DEFAULT 0,
    ended_at_ms INTEGER,
    audio_attachment_id TEXT NOT NULL DEFAULT '',
    memo TEXT NOT NULL DEFAULT '',
    words_json TEXT NOT NULL DEFAULT '[]',
    speaker_hints_json TEXT NOT NULL DEFAULT '[]',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_transcripts_session_id ON transcripts (session_id);

CREATE TABLE IF NOT EXISTS session_participants (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    human_id TEXT NOT NULL DEFAULT '',
    display_name TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_participants_session_id ON session_participants (session_id);
CREATE INDEX IF NOT EXISTS idx_session_participants_human_id ON session_participants (human_id);

CREATE TABLE IF NOT EXISTS organizations (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    memo TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    pin_order INTEGER,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS humans (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    organization_id TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    job_title TEXT NOT NULL DEFAULT '',
    linkedin_username TEXT NOT NULL DEFAULT '',
    memo TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    pin_order INTEGER,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_humans_organization_id ON humans (organization_id);
CREATE INDEX IF NOT EXISTS idx_humans_email ON humans (email);

CREATE TABLE IF NOT EXISTS action_items (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    source_id TEXT NOT NULL DEFAULT '',
    source_order INTEGER NOT NULL DEFAULT 0,
    assignee_human_id TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'todo',
    text TEXT NOT NULL DEFAULT '',
    body_json TEXT NOT NULL DEFAULT '{}',
    due_at TEXT NOT NULL DEFAULT '',
    completed_at TEXT,
    created_by TEXT NOT NULL DEFAULT '',
    updated_by TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_action_items_session_id ON action_items (session_id);
CREATE INDEX IF NOT EXISTS idx_action_items_source ON action_items (source_type, source_id);

CREATE TABLE IF NOT EXISTS tags (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_tags_name ON tags (name);

CREATE TABLE IF NOT EXISTS session_tags (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    tag_id TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_tags_session_id ON session_tags (session_id);
CREATE INDEX IF NOT EXISTS idx_session_tags_tag_id ON session_tags (tag_id);

CREATE TABLE IF NOT EXISTS entity_mentions (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    source_id TEXT NOT NULL DEFAULT '',
    target_type TEXT NOT NULL DEFAULT '',
    target_id TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_entity_mentions_source ON entity_mentions (source_type, source_id);
CREATE INDEX IF NOT EXISTS idx_entity_mentions_target ON entity_mentions (target_type, target_id);

CREATE TABLE IF NOT EXISTS chat_groups (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    chat_group_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    parts_json TEXT NOT NULL DEFAULT '[]',
    status TEXT NOT NULL DEFAULT 'ready',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_chat_messages_group_id ON chat_messages (chat_group_id, created_at);

CREATE TABLE IF NOT EXISTS daily_notes (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    owner_user_id TEXT NOT NULL DEFAULT '',
    note_date TEXT NOT NULL DEFAULT '',
    body_format TEXT NOT NULL DEFAULT 'prosemirror_json',
    body TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_daily_notes_note_date ON daily_notes (note_date);

CREATE TABLE IF NOT EXISTS app_settings (
    id TEXT PRIMARY KEY NOT NULL,
    value_json TEXT NOT NULL DEFAULT 'null',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE TABLE IF NOT EXISTS migration_import_runs (
    id TEXT PRIMARY KEY NOT NULL,
    importer_version INTEGER NOT NULL DEFAULT 1,
    source_root TEXT NOT NULL DEFAULT '',
    dry_run INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'running',
    discovered_count INTEGER NOT NULL DEFAULT 0,
    imported_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    conflict_count INTEGER NOT NULL DEFAULT 0,
    error_count INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    completed_at TEXT,
    error TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE TABLE IF NOT EXISTS migration_import_items (
    id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT NOT NULL DEFAULT '',
    source_path TEXT NOT NULL DEFAULT '',
    source_kind TEXT NOT NULL DEFAULT '',
    source_sha256 TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    discovered_count INTEGER NOT NULL DEFAULT 0,
    imported_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    conflict_count INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    completed_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_migration_import_items_run_id ON migration_import_items (run_id);
CREATE INDEX IF NOT EXISTS idx_migration_import_items_source ON migration_import_items (source_path, source_sha256);

CREATE TABLE IF NOT EXISTS storage_migration_state (
    id TEXT PRIMARY KEY NOT NULL,
    importer_version INTEGER NOT NULL DEFAULT 1,
    phase TEXT NOT NULL DEFAULT 'shadow',
    latest_run_id TEXT NOT NULL DEFAULT '',
    parity_verified INTEGER NOT NULL DEFAULT 0,
    cutover_at TEXT,
    rollback_until TEXT,
    last_error TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

INSERT INTO storage_migration_state (id) VALUES ('legacy_v1') ON CONFLICT (id) DO NOTHING;

CREATE TABLE IF NOT EXISTS session_attachments (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    filename TEXT NOT NULL DEFAULT '',
    relative_path TEXT NOT NULL DEFAULT '',
    content_type TEXT NOT NULL DEFAULT '',
    size_bytes INTEGER NOT NULL DEFAULT 0,
    sha256 TEXT NOT NULL DEFAULT '',
    storage_kind TEXT NOT NULL DEFAULT 'local_file',
    cloud_object_key TEXT NOT NULL DEFAULT '',
    source_type TEXT NOT NULL DEFAULT '',
    source_id TEXT NOT NULL DEFAULT '',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_session_attachments_session_id ON session_attachments (session_id);
)sql";

constexpr std::string_view import_target_audit_sql = R"sql(ALTER TABLE migration_import_runs ADD COLUMN matched_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE migration_import_items ADD COLUMN matched_count INTEGER NOT NULL DEFAULT 0;

CREATE TABLE migration_import_targets (
    id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT NOT NULL DEFAULT '',
    item_id TEXT NOT NULL DEFAULT '',
    source_path TEXT NOT NULL DEFAULT '',
    source_kind TEXT NOT NULL DEFAULT '',
    table_name TEXT NOT NULL DEFAULT '',
    target_id TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX idx_migration_import_targets_run_id ON migration_import_targets (run_id);
CREATE INDEX idx_migration_import_targets_table ON migration_import_targets (run_id, table_name, status);
CREATE INDEX idx_migration_import_targets_source ON migration_import_targets (source_path, target_id);
)sql";

constexpr std::string_view calendar_event_tombstones_sql = R"sql(ALTER TABLE calendars ADD COLUMN deleted_at TEXT;
ALTER TABLE events ADD COLUMN deleted_at TEXT;
)sql";

constexpr std::string_view template_icons_sql =
    R"sql(ALTER TABLE templates ADD COLUMN icon_json TEXT NOT NULL DEFAULT '{"type":"icon","value":"notebook-tabs","color":"#9ca3af"}';
)sql";

// The heading of the first generated note becomes the title of a blank-titled session.
// ProseMirror heading texts are joined child by child with a recursive walk, so the
// order does not depend on how an aggregate happens to visit rows.
constexpr std::string_view repair_empty_session_titles_sql = R"sql(WITH RECURSIVE
candidate_documents AS (
    SELECT d.id AS document_id,
           d.session_id AS session_id,
           d.sort_order AS sort_order,
           d.created_at AS created_at,
           d.body_format AS body_format,
           ltrim(d.body, char(9, 10, 13, 32)) AS normalized_body,
           CASE
               WHEN d.body_format = 'prosemirror_json' AND json_valid(d.body)
                   THEN CASE
                       WHEN json_extract(d.body, '$.content[0].type') = 'heading'
                            AND json_type(d.body, '$.content[0].attrs.level') IN ('integer', 'real')
                            AND json_extract(d.body, '$.content[0].attrs.level') = 1
                           THEN d.body
                   END
           END AS heading_document
    FROM session_documents d
    JOIN sessions s ON s.id = d.session_id
    WHERE d.deleted_at IS NULL
      AND d.kind IN ('summary', 'template_output')
      AND s.deleted_at IS NULL
      AND trim(s.title, ' ') = ''
),
heading_children AS (
    SELECT c.document_id AS document_id,
           CAST(child.key AS INTEGER) AS position,
           CASE WHEN child.type = 'object'
                THEN CASE WHEN json_extract(child.value, '$.type') = 'text'
                          THEN coalesce(CAST(json_extract(child.value, '$.text') AS TEXT), '')
                     END
           END AS piece
    FROM candidate_documents c, json_each(c.heading_document, '$.content[0].content') child
    WHERE c.heading_document IS NOT NULL
),
heading_text (document_id, position, text, has_text) AS (
    SELECT document_id, -1, '', 0
    FROM candidate_documents
    WHERE heading_document IS NOT NULL
    UNION ALL
    SELECT h.document_id, c.position, h.text || coalesce(c.piece, ''), h.has_text OR c.piece IS NOT NULL
    FROM heading_text h
    JOIN heading_children c ON c.document_id = h.document_id AND c.position = h.position + 1
),
candidate_titles AS (
    SELECT c.document_id AS document_id,
           c.session_id AS session_id,
           c.sort_order AS sort_order,
           c.created_at AS created_at,
           CASE
               WHEN c.body_format = 'markdown' AND substr(c.normalized_body, 1, 2) = '# '
                   THEN CASE
                       WHEN instr(substr(c.normalized_body, 3), char(10)) > 0
                           THEN substr(substr(c.normalized_body, 3), 1, instr(substr(c.normalized_body, 3), char(10)) - 1)
                       ELSE substr(c.normalized_body, 3)
                   END
               WHEN c.heading_document IS NOT NULL
                   THEN coalesce((
                       SELECT h.text FROM heading_text h
                       WHERE h.document_id = c.document_id AND h.has_text
                       ORDER BY h.position DESC LIMIT 1
                   ), '')
               ELSE ''
           END AS title
    FROM candidate_documents c
),
usable_titles AS (
    SELECT session_id, sort_order, created_at, document_id, trim(title, ' ') AS title
    FROM candidate_titles
    WHERE trim(title, ' ') <> ''
      AND lower(trim(title, ' ')) NOT IN ('summary', 'untitled', 'untitled note')
)
UPDATE sessions
SET title = (
        SELECT u.title FROM usable_titles u
        WHERE u.session_id = sessions.id
        ORDER BY u.sort_order, u.created_at, u.document_id
        LIMIT 1
    ),
    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE deleted_at IS NULL
  AND trim(title, ' ') = ''
  AND id IN (SELECT session_id FROM usable_titles);
)sql";

constexpr std::string_view search_index_queue_sql = R"sql(CREATE TABLE IF NOT EXISTS search_index_dirty (
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 1,
    queued_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (entity_type, entity_id)
) STRICT;

CREATE TABLE IF NOT EXISTS search_index_state (
    id TEXT PRIMARY KEY NOT NULL DEFAULT 'default' CHECK (id = 'default'),
    projection_version INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

INSERT INTO search_index_state (id, projection_version) VALUES ('default', 0) ON CONFLICT (id) DO NOTHING;
)sql";

constexpr std::string_view search_index_sessions_triggers_sql = R"sql(CREATE TRIGGER IF NOT EXISTS search_index_sessions_insert
AFTER INSERT ON sessions
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', NEW.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_sessions_update
AFTER UPDATE ON sessions
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', NEW.id WHERE NEW.id <> OLD.id
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_sessions_delete
AFTER DELETE ON sessions
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;
)sql";

constexpr std::string_view search_index_session_documents_triggers_sql = R"sql(CREATE TRIGGER IF NOT EXISTS search_index_session_documents_insert
AFTER INSERT ON session_documents
WHEN NEW.session_id <> ''
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', NEW.session_id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_session_documents_update
AFTER UPDATE ON session_documents
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', OLD.session_id WHERE OLD.session_id <> ''
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', NEW.session_id
    WHERE NEW.session_id <> '' AND NEW.session_id <> OLD.session_id
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_session_documents_delete
AFTER DELETE ON session_documents
WHEN OLD.session_id <> ''
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', OLD.session_id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;
)sql";

constexpr std::string_view search_index_transcripts_triggers_sql = R"sql(CREATE TRIGGER IF NOT EXISTS search_index_transcripts_insert
AFTER INSERT ON transcripts
WHEN NEW.session_id <> ''
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', NEW.session_id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_transcripts_update
AFTER UPDATE ON transcripts
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', OLD.session_id WHERE OLD.session_id <> ''
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'session', NEW.session_id
    WHERE NEW.session_id <> '' AND NEW.session_id <> OLD.session_id
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_transcripts_delete
AFTER DELETE ON transcripts
WHEN OLD.session_id <> ''
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('session', OLD.session_id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;
)sql";

constexpr std::string_view search_index_humans_triggers_sql = R"sql(CREATE TRIGGER IF NOT EXISTS search_index_humans_insert
AFTER INSERT ON humans
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('human', NEW.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_humans_update
AFTER UPDATE ON humans
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('human', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'human', NEW.id WHERE NEW.id <> OLD.id
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_humans_delete
AFTER DELETE ON humans
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('human', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;
)sql";

constexpr std::string_view search_index_organizations_triggers_sql = R"sql(CREATE TRIGGER IF NOT EXISTS search_index_organizations_insert
AFTER INSERT ON organizations
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('organization', NEW.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_organizations_update
AFTER UPDATE ON organizations
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('organization', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
    INSERT INTO search_index_dirty (entity_type, entity_id) SELECT 'organization', NEW.id WHERE NEW.id <> OLD.id
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;

CREATE TRIGGER IF NOT EXISTS search_index_organizations_delete
AFTER DELETE ON organizations
BEGIN
    INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('organization', OLD.id)
    ON CONFLICT (entity_type, entity_id) DO UPDATE SET
        generation = generation + 1,
        queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now');
END;
)sql";

constexpr std::string_view personal_workspaces_sql = R"sql(CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY NOT NULL,
    owner_user_id TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'personal',
    name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT
) STRICT;

CREATE INDEX IF NOT EXISTS idx_workspaces_owner_user_id ON workspaces (owner_user_id);

CREATE TABLE IF NOT EXISTS workspace_memberships (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    user_id TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT 'member',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    deleted_at TEXT,
    UNIQUE (workspace_id, user_id)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_workspace_memberships_user_id ON workspace_memberships (user_id);
)sql";

constexpr std::string_view rezavoviv_session_evictions_sql = R"sql(CREATE TABLE IF NOT EXISTS rezavoviv_session_evictions (
    session_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    queued_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    last_attempt_at TEXT,
    last_error TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX IF NOT EXISTS idx_rezavoviv_session_evictions_workspace_id ON rezavoviv_session_evictions (workspace_id);

CREATE TABLE IF NOT EXISTS rezavoviv_writable_workspaces (
    allowed_workspace_id TEXT PRIMARY KEY NOT NULL
) STRICT;
)sql";

constexpr std::string_view shared_session_cache_sql = R"sql(CREATE TABLE IF NOT EXISTS shared_session_cache (
    share_id TEXT NOT NULL CHECK (share_id = trim(share_id) AND length(share_id) > 0),
    viewer_user_id TEXT NOT NULL CHECK (viewer_user_id = trim(viewer_user_id) AND length(viewer_user_id) > 0),
    workspace_id TEXT NOT NULL CHECK (workspace_id = trim(workspace_id) AND length(workspace_id) > 0),
    session_id TEXT NOT NULL CHECK (session_id = trim(session_id) AND length(session_id) > 0),
    schema_version INTEGER NOT NULL DEFAULT 1 CHECK (schema_version = 1),
    content_revision INTEGER NOT NULL CHECK (content_revision > 0),
    title TEXT NOT NULL DEFAULT '' CHECK (title = trim(title) AND length(CAST(title AS BLOB)) <= 4096),
    body_json TEXT NOT NULL DEFAULT '{"type":"doc","content":[{"type":"paragraph"}]}' CHECK (
        CASE WHEN json_valid(body_json)
            THEN json_type(body_json) = 'object'
                 AND json_type(body_json, '$.type') = 'text'
                 AND json_extract(body_json, '$.type') = 'doc'
                 AND length(CAST(body_json AS BLOB)) <= 2097152
            ELSE 0
        END
    ),
    capability TEXT NOT NULL DEFAULT 'viewer' CHECK (capability IN ('viewer', 'commenter', 'editor')),
    manage_access INTEGER NOT NULL DEFAULT 0 CHECK (manage_access IN (0, 1)),
    access_version INTEGER NOT NULL CHECK (access_version > 0),
    published_at TEXT NOT NULL CHECK (published_at = trim(published_at) AND length(published_at) > 0),
    cached_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (viewer_user_id, share_id)
) STRICT;

CREATE INDEX IF NOT EXISTS idx_shared_session_cache_viewer_workspace ON shared_session_cache (viewer_user_id, workspace_id);
)sql";

constexpr std::string_view e2ee_replica_sql = R"sql(CREATE TABLE IF NOT EXISTS e2ee_records (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    payload TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_records_workspace ON e2ee_records (workspace_id, id);

CREATE TABLE IF NOT EXISTS e2ee_local_state (
    record_id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL DEFAULT '',
    table_name TEXT NOT NULL DEFAULT '',
    row_id TEXT NOT NULL DEFAULT '',
    field_name TEXT NOT NULL DEFAULT '',
    revision INTEGER NOT NULL DEFAULT 0,
    value_tag TEXT NOT NULL DEFAULT '',
    payload_hash TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_e2ee_local_state_row ON e2ee_local_state (workspace_id, table_name, row_id);
)sql";

constexpr std::string_view attachment_local_state_sql = R"sql(CREATE TABLE IF NOT EXISTS attachment_local_state (
    attachment_id TEXT PRIMARY KEY NOT NULL,
    session_id TEXT NOT NULL DEFAULT '',
    relative_path TEXT NOT NULL DEFAULT '',
    availability TEXT NOT NULL DEFAULT 'present' CHECK (availability IN ('present', 'absent')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
) STRICT;

CREATE INDEX IF NOT EXISTS idx_attachment_local_state_session_id ON attachment_local_state (session_id);
)sql";

}  // namespace

const std::vector<db_migrate::MigrationStep>& steps_001_020() {
  static const std::vector<db_migrate::MigrationStep> steps{
      {"20260413020000_templates", templates_sql, std::nullopt},
      {"20260414120000_calendars_events", calendars_events_sql, std::nullopt},
      {"20260524000000_default_templates", default_templates_sql, std::nullopt},
      {"20260624000000_repair_templates", templates_sql, std::nullopt},
      {"20260710223922_canonical_data_model", canonical_data_model_sql, std::nullopt},
      {"20260710231809_import_target_audit", import_target_audit_sql, std::nullopt},
      {"20260711000000_calendar_event_tombstones", calendar_event_tombstones_sql, std::nullopt},
      {"20260712170000_template_icons", template_icons_sql, std::nullopt},
      {"20260713164500_repair_empty_session_titles", repair_empty_session_titles_sql, std::nullopt},
      {"20260714120000_search_index_queue", search_index_queue_sql, std::nullopt},
      {"20260714120100_search_index_sessions_triggers", search_index_sessions_triggers_sql, "sessions"},
      {"20260714120200_search_index_session_documents_triggers", search_index_session_documents_triggers_sql,
       "session_documents"},
      {"20260714120300_search_index_transcripts_triggers", search_index_transcripts_triggers_sql, "transcripts"},
      {"20260714120400_search_index_humans_triggers", search_index_humans_triggers_sql, "humans"},
      {"20260714120500_search_index_organizations_triggers", search_index_organizations_triggers_sql,
       "organizations"},
      {"20260716120000_personal_workspaces", personal_workspaces_sql, std::nullopt},
      {"20260716130000_rezavoviv_session_evictions", rezavoviv_session_evictions_sql, std::nullopt},
      {"20260716173000_shared_session_cache", shared_session_cache_sql, std::nullopt},
      {"20260717120000_e2ee_replica", e2ee_replica_sql, std::nullopt},
      {"20260717140000_attachment_local_state", attachment_local_state_sql, std::nullopt},
  };
  return steps;
}

}  // namespace db_app::scripts
