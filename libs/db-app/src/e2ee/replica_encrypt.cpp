// The publishing of queued local edits as sealed records.
#include "db-app/e2ee/replica_encrypt.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <base/log.hpp>
#include <e2ee/record.hpp>

#include "db-app/e2ee/library.hpp"
#include "statement_support.hpp"

namespace db_app {

using detail::db_fail;
using detail::execute_bound;
using detail::prepare_bound;

namespace {

constexpr std::string_view kLogTarget = "db_app::replica";
constexpr std::int64_t kPageRows = 64;

constexpr std::string_view kPublishableRowsCondition =
    "(dirty.table_name IN ('action_items', 'humans', 'organizations', 'session_attachments', "
    "'session_documents', 'session_participants', 'sessions', 'synced_preferences', 'transcripts') "
    "OR EXISTS (SELECT 1 FROM e2ee_local_state AS previous WHERE previous.workspace_id = dirty.workspace_id "
    "AND previous.table_name = dirty.table_name AND previous.row_id = dirty.row_id))";

// The sixteen tests a capture lifecycle marker passes before it holds a transcript back.
constexpr std::string_view kCaptureMarkerConditions =
    "length(capture.id) > length('capture_lifecycle_pending:')"
    " AND json_type(capture.marker_json, '$.version') IN ('integer', 'real')"
    " AND json_extract(capture.marker_json, '$.version') = 1"
    " AND CASE json_extract(capture.marker_json, '$.phase') WHEN 'capturing' THEN 1 WHEN 'finalizing' THEN 0"
    " ELSE CASE WHEN json_extract(capture.marker_json, '$.summaryMode') IN ('regenerate', 'if_empty') THEN 0"
    " ELSE 1 END END = 1"
    " AND json_type(capture.marker_json, '$.sessionId') = 'text'"
    " AND json_extract(capture.marker_json, '$.sessionId') = substr(capture.id, length('capture_lifecycle_pending:') + 1)"
    " AND json_type(capture.marker_json, '$.transcriptId') = 'text'"
    " AND json_extract(capture.marker_json, '$.transcriptId') != ''"
    " AND json_type(capture.marker_json, '$.startedAt') IN ('integer', 'real')"
    " AND abs(json_extract(capture.marker_json, '$.startedAt')) <= 1.7976931348623157e308"
    " AND json_type(capture.marker_json, '$.createdAt') = 'text'"
    " AND json_type(capture.marker_json, '$.audioOffsetMs') IN ('integer', 'real')"
    " AND abs(json_extract(capture.marker_json, '$.audioOffsetMs')) <= 1.7976931348623157e308"
    " AND json_type(capture.marker_json, '$.preserveExistingTranscript') IN ('true', 'false')"
    " AND json_type(capture.marker_json, '$.ownerUserId') = 'text'"
    " AND json_type(capture.marker_json, '$.memo') = 'text'";

constexpr std::string_view kCaptureMarkers =
    "SELECT 1 FROM (SELECT id, CASE WHEN json_valid(value_json) THEN value_json ELSE '{}' END AS marker_json "
    "FROM app_settings WHERE id GLOB 'capture_lifecycle_pending:*') AS capture WHERE ";

std::unexpected<ReplicaError> cancelled() { return replica_fail(ReplicaError::Kind::Cancelled); }

}  // namespace

// --- The queue -----------------------------------------------------------------------------------

ReplicaResult<std::vector<ReplicaDirtyRow>> replica_dirty_page(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                                               const std::optional<ReplicaDirtyCursor>& cursor,
                                                               std::int64_t limit, bool hold_back_transcripts) {
  std::string sql =
      "SELECT dirty.workspace_id, dirty.table_name, dirty.row_id, dirty.generation, dirty.dirtied_at_ms "
      "FROM e2ee_dirty_rows AS dirty WHERE dirty.workspace_id IN (";
  for (std::size_t i = 0; i < keys.size(); ++i) sql += i ? ", ?" : "?";
  sql += ") AND ";
  sql += kPublishableRowsCondition;
  if (hold_back_transcripts) {
    sql += " AND NOT (dirty.table_name = 'transcripts' AND EXISTS (";
    sql += kCaptureMarkers;
    sql += kCaptureMarkerConditions;
    sql += " AND json_extract(capture.marker_json, '$.transcriptId') = dirty.row_id))";
  }
  if (cursor) sql += " AND (dirty.workspace_id, dirty.table_name, dirty.row_id) > (?, ?, ?)";
  sql += " ORDER BY dirty.workspace_id, dirty.table_name, dirty.row_id LIMIT ?";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return db_fail(stmt);
  int index = 0;
  std::expected<void, db_core::Error> bound;
  for (const auto& [workspace, ring] : keys)
    if (!(bound = stmt->bind_text(++index, workspace))) return db_fail(bound);
  if (cursor && (!(bound = stmt->bind_text(++index, cursor->workspace_id)) ||
                 !(bound = stmt->bind_text(++index, cursor->table_name)) ||
                 !(bound = stmt->bind_text(++index, cursor->row_id))))
    return db_fail(bound);
  if (!(bound = stmt->bind_int64(++index, limit))) return db_fail(bound);
  std::vector<ReplicaDirtyRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), stmt->column_int64(3),
                    stmt->column_int64(4)});
  }
  return rows;
}

ReplicaResult<ReplicaDirtyPage> replica_next_dirty_page(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                                        const std::optional<ReplicaDirtyCursor>& cursor,
                                                        std::int64_t limit, bool hold_back_transcripts) {
  if (limit < 1) return ReplicaDirtyPage{};
  const auto asked = limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1;
  auto rows = replica_dirty_page(conn, keys, cursor, asked, hold_back_transcripts);
  if (!rows) return std::unexpected(rows.error());
  ReplicaDirtyPage page{std::move(*rows), false};
  if (page.rows.size() > static_cast<std::uint64_t>(limit)) {
    page.rows.resize(static_cast<std::size_t>(limit));
    page.has_more = true;
  }
  return page;
}

ReplicaResult<std::unordered_map<std::string, WitnessedVersion>> replica_witness_versions(
    db_core::Connection& conn, std::string_view workspace_id, const std::vector<std::string>& record_ids) {
  std::string sql =
      "SELECT record_id, revision, writer_id, payload_hash FROM e2ee_witness_records WHERE workspace_id = ? "
      "AND record_id IN (";
  for (std::size_t i = 0; i < record_ids.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  auto stmt = conn.prepare_cached(sql);  // one text per field count: a table's rows share it
  if (!stmt) return db_fail(stmt);
  if (auto r = stmt->bind_text(1, workspace_id); !r) return db_fail(r);
  int index = 1;
  for (const auto& id : record_ids)
    if (auto r = stmt->bind_text(++index, id); !r) return db_fail(r);
  std::unordered_map<std::string, WitnessedVersion> versions;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    versions.insert_or_assign(stmt->column_text(0),
                              WitnessedVersion{stmt->column_int64(1), stmt->column_text(2), stmt->column_text(3)});
  }
  return versions;
}

ReplicaResult<bool> replica_transcript_held_by_capture(db_core::Connection& conn, std::string_view transcript_id) {
  static const std::string sql = "SELECT EXISTS (" + std::string(kCaptureMarkers) + std::string(kCaptureMarkerConditions) +
                                 " AND json_extract(capture.marker_json, '$.transcriptId') = ?)";
  return detail::query_bool(conn, sql, transcript_id);
}

// --- Planning ------------------------------------------------------------------------------------

std::int64_t replica_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

ReplicaResult<std::optional<ProtectedRecord>> replica_protect_field(
    const e2ee::WorkspaceKeyRing& ring, const LocalStateMap& local_state, std::string_view workspace_id,
    std::string_view table, std::string_view row_id, std::string_view field, std::string_view writer_id,
    const std::optional<WitnessedVersion>& witnessed, bool force, bool deleted, std::optional<std::int64_t> edited_at_ms,
    nlohmann::json value) {
  const auto& key = ring.current;
  const auto id = e2ee::e2ee_field_id(key, table, row_id, field);
  const auto tag = e2ee::e2ee_value_tag(key, table, row_id, field, deleted, value);
  std::int64_t base_local = 0;
  std::optional<std::string> previous_hash;
  if (const auto found = local_state.find(id); found != local_state.end()) {
    const auto& local = found->second;
    if (!force && !local.republish && local.value_tag == tag) return std::optional<ProtectedRecord>();
    if (local.republish && local.edited_at_ms) edited_at_ms = local.edited_at_ms;
    base_local = local.revision;
    previous_hash = local.payload_hash;
  }
  const std::int64_t base = std::max(base_local, witnessed ? witnessed->revision : 0);
  if (base < 0 || base == std::numeric_limits<std::int64_t>::max()) return replica_fail(ReplicaError::Kind::InvalidRow);
  const std::int64_t revision = base + 1;

  e2ee::OwnedProtectedField plain;
  plain.table = std::string(table);
  plain.row_id = std::string(row_id);
  plain.field = std::string(field);
  plain.writer_id = std::string(writer_id);
  plain.revision = static_cast<std::uint64_t>(revision);
  plain.deleted = deleted;
  if (edited_at_ms && *edited_at_ms >= 0) plain.edited_at_ms = static_cast<std::uint64_t>(*edited_at_ms);
  plain.value = value;
  auto sealed = e2ee::e2ee_seal_field(key, workspace_id, std::move(plain));
  if (!sealed) return std::unexpected(ReplicaError(sealed.error()));

  ProtectedRecord record;
  record.record_id = std::move(sealed->record_id);
  record.workspace_id = std::string(workspace_id);
  record.table_name = std::string(table);
  record.row_id = std::string(row_id);
  record.field_name = std::string(field);
  record.revision = revision;
  record.writer_id = std::string(writer_id);
  record.value_tag = tag;
  record.payload_hash = e2ee::e2ee_payload_hash(sealed->payload);
  record.payload = std::move(sealed->payload);
  record.edited_at_ms = edited_at_ms;
  record.republish = false;
  record.previous_payload_hash = std::move(previous_hash);
  record.witnessed = witnessed;
  return std::optional<ProtectedRecord>(std::move(record));
}

namespace {

struct PlannedField {
  std::string name;
  nlohmann::json value;
};

bool live_marker(const e2ee::WorkspaceKeyRing& ring, const LocalStateRecord& record) {
  auto live = [&](const e2ee::WorkspaceKey& key) {
    return record.value_tag == e2ee::e2ee_value_tag(key, record.table_name, record.row_id, kReplicaRowField, false,
                                                     nlohmann::json(true));
  };
  if (live(ring.current)) return true;
  return std::any_of(ring.earlier.begin(), ring.earlier.end(), live);
}

// The chunk fields of a transcript's words when the local state holds them in chunk form: the chunks,
// the count, then null for every chunk index the local state knows beyond them. Local chunk indexes at
// or beyond the apply's cap are not planned.
std::optional<std::vector<PlannedField>> chunk_fields(const LocalStateMap& local, const ReplicaDirtyRow& row,
                                                      std::string_view column, const nlohmann::json& value) {
  bool chunked = false;
  std::uint64_t last = 0;  // 1 + the largest local chunk index
  for (const auto& [id, record] : local) {
    if (record.table_name != row.table_name || record.row_id != row.row_id) continue;
    const auto parsed = replica_chunked_field_parse(row.table_name, record.field_name);
    if (parsed.form == ChunkedField::Form::plain) continue;
    if (parsed.form == ChunkedField::Form::index) {
      if (parsed.index >= kReplicaChunkLimit) {
        base::log::warn(kLogTarget, "replica_chunk_record_skipped",
                        {{"table", row.table_name}, {"row_id", row.row_id}, {"field", record.field_name}});
        continue;
      }
      last = std::max(last, parsed.index + 1);
    }
    chunked = true;
  }
  if (!chunked) return std::nullopt;
  const auto words = replica_words_array(value);
  if (!words) return std::nullopt;
  auto chunks = replica_words_chunks(*words);
  std::vector<PlannedField> fields;
  const std::uint64_t count = chunks.size();
  fields.reserve(static_cast<std::size_t>(std::max(count, last)) + 1);
  for (std::uint64_t i = 0; i < count; ++i)
    fields.push_back({replica_chunk_field_name(column, i), std::move(chunks[static_cast<std::size_t>(i)])});
  fields.push_back({replica_chunk_count_field_name(column), nlohmann::json(count)});
  for (std::uint64_t i = count; i < last; ++i) fields.push_back({replica_chunk_field_name(column, i), nullptr});
  return fields;
}

}  // namespace

ReplicaResult<std::optional<RowPublication>> replica_plan_row(db_core::Connection& conn,
                                                              const e2ee::WorkspaceKeyRing& ring,
                                                              std::string_view writer_id, const ReplicaDirtyRow& row,
                                                              const CancelCheck& cancel, const CooperativeYield& yield) {
  using Plan = std::optional<RowPublication>;
  if (is_cancelled(cancel)) return cancelled();
  if (!replica_is_replicated_table(row.table_name)) return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  if (row.row_id.empty() || row.generation < 1) return replica_fail(ReplicaError::Kind::InvalidRow);
  auto local = replica_local_state_select(conn, row.workspace_id, row.table_name, row.row_id);
  if (!local) return std::unexpected(local.error());
  if (is_cancelled(cancel)) return cancelled();
  auto route = replica_library_route(conn, row.workspace_id);
  if (!route) return std::unexpected(route.error());

  // The plain row, read whole, as stored in the library under its local id.
  std::vector<PlannedField> fields;
  bool exists = false;
  bool has_words_column = false;
  {
    auto stmt = prepare_bound(conn,
                              "SELECT * FROM " + replica_quote_identifier(row.table_name) +
                                  " WHERE id = ? AND workspace_id = ? LIMIT 1",
                              replica_route_row_id(*route, row.table_name, row.row_id), route->library_workspace_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto stepped = stmt->step();
    if (!stepped) return db_fail(stepped);
    exists = *stepped;
    if (exists) {
      for (int c = 0; c < stmt->column_count(); ++c) {
        if (is_cancelled(cancel)) return cancelled();
        auto name = stmt->column_name(c);
        if (name == "id" || name == "workspace_id") continue;
        auto value = replica_value_json(*stmt, c);
        if (!value) return std::unexpected(value.error());
        fields.push_back({std::move(name), std::move(*value)});
      }
    }
  }
  for (auto& field : fields) {
    auto outbound = library_outbound_value(conn, *route, row.table_name, row.row_id, field.name, std::move(field.value));
    if (!outbound) return std::unexpected(outbound.error());
    field.value = std::move(*outbound);
    if (e2ee_is_transcript_words_field(row.table_name, field.name)) has_words_column = true;
  }

  if (is_cancelled(cancel)) return cancelled();
  const auto& key = ring.current;
  const auto row_record = e2ee::e2ee_field_id(key, row.table_name, row.row_id, kReplicaRowField);
  const std::optional<std::int64_t> edited = row.dirtied_at_ms >= 1 ? row.dirtied_at_ms : replica_now_ms();
  const auto tombstone_tag = e2ee::e2ee_value_tag(key, row.table_name, row.row_id, kReplicaRowField, true, nullptr);
  const auto marker = local->find(row_record);
  const bool resurrected = exists && marker != local->end() && marker->second.value_tag == tombstone_tag;

  // A live transcript whose words this device has never published or applied waits for them.
  if (exists && !resurrected && has_words_column) {
    const bool live = std::any_of(local->begin(), local->end(), [&](const auto& entry) {
      return entry.second.field_name == kReplicaRowField && live_marker(ring, entry.second);
    });
    const bool words_known = std::any_of(local->begin(), local->end(), [&](const auto& entry) {
      return entry.second.field_name == kTranscriptWordsField ||
             entry.second.field_name == replica_chunk_count_field_name(kTranscriptWordsField);
    });
    if (live && !words_known) return Plan();
  }

  RowPublication plan{row, {}, {}};
  // Chunk form for the words when the local state already holds them so.
  std::vector<PlannedField> expanded;
  expanded.reserve(fields.size());
  for (auto& field : fields) {
    if (e2ee_is_transcript_words_field(row.table_name, field.name)) {
      if (auto chunks = chunk_fields(*local, row, field.name, field.value)) {
        plan.replaced_fields.push_back(field.name);
        for (auto& chunk : *chunks) expanded.push_back(std::move(chunk));
        continue;
      }
    }
    expanded.push_back(std::move(field));
  }

  std::vector<std::string> ids{row_record};
  ids.reserve(expanded.size() + 1);
  for (const auto& field : expanded) ids.push_back(e2ee::e2ee_field_id(key, row.table_name, row.row_id, field.name));
  if (is_cancelled(cancel)) return cancelled();
  auto witnesses = replica_witness_versions(conn, row.workspace_id, ids);
  if (!witnesses) return std::unexpected(witnesses.error());
  if (is_cancelled(cancel)) return cancelled();
  auto witnessed = [&](const std::string& id) -> std::optional<WitnessedVersion> {
    const auto found = witnesses->find(id);
    if (found == witnesses->end()) return std::nullopt;
    return found->second;
  };

  if (exists) {
    for (std::size_t i = 0; i < expanded.size(); ++i) {
      if (is_cancelled(cancel)) return cancelled();
      auto record = replica_protect_field(ring, *local, row.workspace_id, row.table_name, row.row_id, expanded[i].name,
                                          writer_id, witnessed(ids[i + 1]), resurrected, false, edited,
                                          std::move(expanded[i].value));
      if (!record) return std::unexpected(record.error());
      if (*record) plan.records.push_back(std::move(**record));
      if (is_cancelled(cancel)) return cancelled();
      cooperative_yield(yield);
    }
    if (is_cancelled(cancel)) return cancelled();
    auto marker_record = replica_protect_field(ring, *local, row.workspace_id, row.table_name, row.row_id,
                                               kReplicaRowField, writer_id, witnessed(row_record),
                                               resurrected || !plan.records.empty(), false, edited, true);
    if (!marker_record) return std::unexpected(marker_record.error());
    if (*marker_record) plan.records.insert(plan.records.begin(), std::move(**marker_record));
  } else if (marker != local->end()) {
    auto tombstone = replica_protect_field(ring, *local, row.workspace_id, row.table_name, row.row_id,
                                           kReplicaRowField, writer_id, witnessed(row_record), false, true, edited,
                                           nullptr);
    if (!tombstone) return std::unexpected(tombstone.error());
    if (*tombstone) plan.records.push_back(std::move(**tombstone));
  }
  if (is_cancelled(cancel)) return cancelled();
  return Plan(std::move(plan));
}

// --- Publishing ----------------------------------------------------------------------------------

namespace {

// Writes one planned row in its own transaction: the number of records written, 0 when the plan no
// longer holds (the row stays queued).
ReplicaResult<std::uint64_t> write_planned_row(db_core::Connection& conn, const RowPublication& plan,
                                               bool hold_back_transcripts, const CancelCheck& cancel) {
  const auto& row = plan.row;
  if (is_cancelled(cancel)) return cancelled();
  if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
  auto abandon = [&](ReplicaError error) -> std::unexpected<ReplicaError> {
    (void)conn.rollback();
    return std::unexpected(std::move(error));
  };
  // Commits a transaction that wrote nothing: the plan is stale.
  auto stale = [&]() -> ReplicaResult<std::uint64_t> {
    if (auto r = conn.commit(); !r) return abandon(r.error());
    if (is_cancelled(cancel)) return cancelled();
    return 0;
  };
  auto step = [&]() -> ReplicaResult<std::uint64_t> {
    {
      auto stmt = prepare_bound(conn,
                                "SELECT generation FROM e2ee_dirty_rows WHERE workspace_id = ? AND table_name = ? "
                                "AND row_id = ?",
                                row.workspace_id, row.table_name, row.row_id);
      if (!stmt) return abandon(stmt.error());
      auto found = stmt->step();
      if (!found) return abandon(found.error());
      const bool same = *found && stmt->column_int64(0) == row.generation;
      stmt->reset();
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (!same) return stale();
    }
    if (hold_back_transcripts && row.table_name == "transcripts") {
      auto held = replica_transcript_held_by_capture(conn, row.row_id);
      if (!held) return abandon(held.error());
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (*held) return stale();
    }
    for (const auto& record : plan.records) {
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      std::optional<std::string> local_hash;
      {
        auto stmt = prepare_bound(conn, "SELECT payload_hash FROM e2ee_local_state WHERE record_id = ?", record.record_id);
        if (!stmt) return abandon(stmt.error());
        auto found = stmt->step();
        if (!found) return abandon(found.error());
        if (*found) local_hash = stmt->column_text(0);
      }
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (local_hash != record.previous_payload_hash) return stale();
      std::optional<WitnessedVersion> witnessed;
      {
        auto stmt = prepare_bound(conn,
                                  "SELECT revision, writer_id, payload_hash FROM e2ee_witness_records "
                                  "WHERE workspace_id = ? AND record_id = ?",
                                  record.workspace_id, record.record_id);
        if (!stmt) return abandon(stmt.error());
        auto found = stmt->step();
        if (!found) return abandon(found.error());
        if (*found) witnessed = WitnessedVersion{stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2)};
      }
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (witnessed != record.witnessed) return stale();
    }
    for (const auto& field : plan.replaced_fields) {
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (auto r = execute_bound(conn,
                                 "DELETE FROM e2ee_local_state WHERE workspace_id = ? AND table_name = ? AND row_id = ? "
                                 "AND field_name = ?",
                                 row.workspace_id, row.table_name, row.row_id, field);
          !r)
        return abandon(r.error());
    }
    for (const auto& record : plan.records) {
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      auto changed = execute_bound(conn,
                                   "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?) "
                                   "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                                   "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                                   "WHERE e2ee_records.workspace_id = excluded.workspace_id "
                                   "AND e2ee_records.payload != excluded.payload",
                                   record.record_id, record.workspace_id, record.payload);
      if (!changed) return abandon(changed.error());
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
      if (*changed != 1) {
        // Nothing changed: the same payload is stored already, or the id belongs to another workspace.
        ReplicaResult<bool> holds = [&]() -> ReplicaResult<bool> {
          auto stmt = prepare_bound(conn, "SELECT workspace_id, payload FROM e2ee_records WHERE id = ?", record.record_id);
          if (!stmt) return std::unexpected(stmt.error());
          auto found = stmt->step();
          if (!found) return db_fail(found);
          return *found && stmt->column_text(0) == record.workspace_id && stmt->column_text(1) == record.payload;
        }();
        if (!holds) return abandon(holds.error());
        if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
        if (!*holds) return abandon(ReplicaError::of(ReplicaError::Kind::RollbackDetected));
      }
      if (auto r = replica_local_state_insert(conn, record); !r) return abandon(r.error());
      if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
    }
    if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
    auto deleted = execute_bound(conn,
                                 "DELETE FROM e2ee_dirty_rows WHERE workspace_id = ? AND table_name = ? AND row_id = ? "
                                 "AND generation = ?",
                                 row.workspace_id, row.table_name, row.row_id, row.generation);
    if (!deleted) return abandon(deleted.error());
    if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
    if (*deleted != 1) return abandon(ReplicaError::of(ReplicaError::Kind::InvalidRow));
    if (auto r = conn.commit(); !r) return abandon(r.error());
    if (is_cancelled(cancel)) return cancelled();
    return static_cast<std::uint64_t>(plan.records.size());
  };
  if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
  return step();
}

// The writer id, in a short transaction of its own.
ReplicaResult<std::string> writer_id_in_transaction(db_core::Connection& conn, const CancelCheck& cancel) {
  if (is_cancelled(cancel)) return cancelled();
  if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
  if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
  auto id = replica_writer_id(conn);
  if (!id) {
    (void)conn.rollback();
    return id;
  }
  if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
  if (auto r = conn.commit(); !r) {
    (void)conn.rollback();
    return db_fail(r);
  }
  if (is_cancelled(cancel)) return cancelled();
  return id;
}

}  // namespace

ReplicaResult<PublishPageResult> replica_publish_page(db_core::Connection& conn, std::int64_t limit,
                                                      const WorkspaceKeyRings& keys, const CancelCheck& cancel,
                                                      bool hold_back_transcripts, const CooperativeYield& yield,
                                                      std::uint64_t* written_rows) {
  std::uint64_t written_here = 0;
  std::uint64_t& written_count = written_rows ? *written_rows : written_here;
  written_count = 0;
  PublishPageResult result;
  if (limit <= 0 || keys.empty()) return result;
  const std::int64_t budget = std::min(limit, kPageRows);
  std::int64_t processed = 0;
  auto page = replica_next_dirty_page(conn, keys, std::nullopt, budget, hold_back_transcripts);
  if (!page) return std::unexpected(page.error());
  if (page->rows.empty()) return result;
  if (is_cancelled(cancel)) return PublishPageResult{0, 0, true};
  auto writer_id = writer_id_in_transaction(conn, cancel);
  if (!writer_id) return std::unexpected(writer_id.error());
  if (is_cancelled(cancel)) return PublishPageResult{0, 0, true};

  bool stopped = false;
  while (true) {
    const auto& last = page->rows.back();
    const ReplicaDirtyCursor cursor{last.workspace_id, last.table_name, last.row_id};
    for (const auto& row : page->rows) {
      const auto ring = keys.find(row.workspace_id);
      if (ring == keys.end()) continue;  // the page selects only workspaces of `keys`
      auto plan = replica_plan_row(conn, ring->second, *writer_id, row, cancel, yield);
      if (!plan) return std::unexpected(plan.error());
      if (!*plan) {
        ++result.deferred_rows;
        result.has_more = true;
        continue;
      }
      ++processed;
      if (is_cancelled(cancel)) {
        result.has_more = true;
        stopped = true;
        break;
      }
      auto written = write_planned_row(conn, **plan, hold_back_transcripts, cancel);
      if (!written) return std::unexpected(written.error());
      result.published_records += *written;
      ++written_count;
      if (is_cancelled(cancel)) {
        result.has_more = true;
        stopped = true;
        break;
      }
    }
    if (stopped || !page->has_more || processed >= budget || is_cancelled(cancel)) break;
    cooperative_yield(yield);
    page = replica_next_dirty_page(conn, keys, cursor, budget - processed, hold_back_transcripts);
    if (!page) return std::unexpected(page.error());
    if (page->rows.empty()) break;
  }
  if (stopped) return result;
  if (page->has_more || result.deferred_rows != 0 || is_cancelled(cancel)) {
    result.has_more = true;
    return result;
  }
  auto probe = replica_dirty_page(conn, keys, std::nullopt, 1, hold_back_transcripts);
  if (!probe) return std::unexpected(probe.error());
  result.has_more = !probe->empty() || is_cancelled(cancel);
  return result;
}

ReplicaResult<void> replica_publish_all(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                        const CancelCheck& cancel, const CooperativeYield& yield,
                                        const PublishProgress& progress) {
  if (keys.empty() || is_cancelled(cancel)) return {};
  std::uint64_t rows = 0, records = 0;
  while (true) {
    std::uint64_t written = 0;
    auto page = replica_publish_page(conn, kPageRows, keys, cancel, true, yield, &written);
    if (!page) return std::unexpected(page.error());
    rows += written;
    records += page->published_records;
    if (progress) progress(rows, records);
    if (is_cancelled(cancel) || !page->has_more) return {};
    if (page->deferred_rows != 0 && page->published_records == 0) return {};
    cooperative_yield(yield);
  }
}

ReplicaResult<bool> replica_dirty_rows_pending(db_core::Connection& conn, const WorkspaceKeyRings& keys) {
  if (keys.empty()) return false;
  auto rows = replica_dirty_page(conn, keys, std::nullopt, 1, true);
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

namespace {

ReplicaResult<std::uint64_t> count_in_workspaces(db_core::Connection& conn, std::string_view table,
                                                 const WorkspaceKeyRings& keys) {
  if (keys.empty()) return std::uint64_t{0};
  auto stmt = conn.prepare_cached("SELECT count(*) FROM " + std::string(table) + " WHERE workspace_id IN (" +
                                  detail::placeholders(keys.size()) + ")");
  if (!stmt) return db_fail(stmt);
  int index = 0;
  for (const auto& [id, ring] : keys)
    if (auto r = stmt->bind_text(++index, id); !r) return db_fail(r);
  auto row = stmt->step();
  if (!row) return db_fail(row);
  return static_cast<std::uint64_t>(*row ? stmt->column_int64(0) : 0);
}

}  // namespace

ReplicaResult<std::uint64_t> replica_dirty_rows_count(db_core::Connection& conn, const WorkspaceKeyRings& keys) {
  return count_in_workspaces(conn, "e2ee_dirty_rows", keys);
}

ReplicaResult<std::uint64_t> witness_pending_count(db_core::Connection& conn, const WorkspaceKeyRings& keys) {
  return count_in_workspaces(conn, "e2ee_witness_pending", keys);
}

}  // namespace db_app
