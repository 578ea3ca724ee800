// One row group in its BEGIN IMMEDIATE transaction: the freshness check, the apply guard, the
// superseded-version screen, the row's existence from its "$row" record, the admission and write of
// every field, chunked columns, and the completion (publication queue, library fan-out, session
// deletion reconcile, consume, commit).
#include <algorithm>

#include <e2ee/record.hpp>

#include "db-app/e2ee/library.hpp"
#include "db-app/session_deletion.hpp"
#include "replica_apply_steps.hpp"
#include "statement_support.hpp"

namespace db_app::apply {

namespace {

// Rolls back whatever the row left open when it ends with an error.
class OpenRowTransaction {
 public:
  explicit OpenRowTransaction(db_core::Connection& conn) : conn_(conn) {}
  OpenRowTransaction(const OpenRowTransaction&) = delete;
  OpenRowTransaction& operator=(const OpenRowTransaction&) = delete;
  ~OpenRowTransaction() {
    if (conn_.in_transaction()) (void)conn_.rollback();
  }

 private:
  db_core::Connection& conn_;
};

// A cancel point inside the row's transaction: a set signal rolls it back.
#define BV_ROW_CHECK(page)                                                         \
  do {                                                                             \
    if (!(page).context.checkpoint()) return replica_rollback_cancelled((page).conn); \
  } while (false)

#define BV_TRY(expr)                                     \
  do {                                                   \
    if (auto bv_result = (expr); !bv_result)             \
      return std::unexpected(std::move(bv_result.error())); \
  } while (false)

ReplicaResult<void> db_result(std::expected<void, db_core::Error> r) {
  if (!r) return std::unexpected(ReplicaError(r.error()));
  return {};
}

// The local version wins over an incoming one of the same field: a higher revision, or at equal
// revisions without edit times on both sides the lower writer id, then payload hash, of the incoming.
ReplicaResult<bool> replica_local_supersedes(const ReplicaLocalState& local, const FieldRecord& incoming) {
  if (local.revision < 0) return replica_fail(ReplicaError::Kind::InvalidRow);
  const auto local_revision = static_cast<std::uint64_t>(local.revision);
  if (incoming.revision != local_revision) return incoming.revision < local_revision;
  if (local.edited_at_ms && incoming.edited_at_ms) return false;
  if (incoming.writer_id != local.writer_id) return incoming.writer_id < local.writer_id;
  return incoming.payload_hash < local.payload_hash;
}

std::vector<ReceivedRecordRef> record_refs(const std::vector<FieldRecord>& records) {
  std::vector<ReceivedRecordRef> refs;
  refs.reserve(records.size());
  for (const auto& r : records) refs.push_back({r.record_id, r.workspace_id, r.payload});
  return refs;
}

class RowApply {
 public:
  RowApply(PageContext& page, RowGroup& group, const e2ee::WorkspaceKeyRing& ring)
      : page_(page), group_(group), row_{page, group.key, ring, {}, false, false, {}, {}, {}, std::nullopt} {}

  ReplicaResult<void> run(FieldMap fields) {
    std::vector<FieldRecord> records;
    records.reserve(fields.size());
    for (auto& [name, record] : fields) records.push_back(std::move(record));
    BV_TRY(page_.context.checkpoint());
    BV_TRY(db_result(page_.conn.begin("BEGIN IMMEDIATE")));
    OpenRowTransaction open(page_.conn);
    BV_ROW_CHECK(page_);

    auto current = replica_records_unchanged(page_.conn, record_refs(records));
    if (!current) return std::unexpected(current.error());
    BV_ROW_CHECK(page_);
    if (!*current) return consume_and_commit();  // stale: a later page loads the new versions

    // The row's route, for every row operation below. A row of an inactive local library stays
    // queued; the page goes on with the next row.
    auto route = replica_library_route(page_.conn, key().workspace_id);
    if (!route) return std::unexpected(route.error());
    row_.route = std::move(*route);
    if (!row_.route.active) {
      BV_TRY(db_result(page_.conn.rollback()));
      ++page_.outcome.skipped_inactive_routes;
      return {};
    }
    BV_TRY(replica_apply_guard_insert(page_.conn, row_.route, key().table_name, key().row_id));
    BV_ROW_CHECK(page_);
    auto states = replica_local_state_select(page_.conn, key().workspace_id, key().table_name, key().row_id);
    if (!states) return std::unexpected(states.error());
    row_.states = std::move(*states);
    BV_ROW_CHECK(page_);

    bool row_superseded = false;
    std::vector<FieldRecord> kept;
    kept.reserve(records.size());
    for (auto& record : records) {
      BV_ROW_CHECK(page_);
      if (!row_.states.empty()) {
        if (auto local = row_.states.find(record.record_id); local != row_.states.end()) {
          auto supersedes = replica_local_supersedes(local->second, record);
          if (!supersedes) return std::unexpected(supersedes.error());
          if (*supersedes) {
            // The newer local version goes back into the replica, for the other devices to receive again.
            auto payload = local_state_payload(page_.conn, local->first);
            if (!payload) return std::unexpected(payload.error());
            BV_ROW_CHECK(page_);
            local->second.payload = std::move(*payload);
            BV_TRY(replica_record_payload_update(page_.conn, local->second));
            BV_ROW_CHECK(page_);
            ++page_.outcome.rejected_rollbacks;
            if (record.field_name == kReplicaRowField) row_superseded = true;
            continue;
          }
        }
      }
      kept.push_back(std::move(record));
    }
    auto marker = std::find_if(kept.begin(), kept.end(), [](const FieldRecord& r) { return r.field_name == kReplicaRowField; });
    if (row_superseded || marker == kept.end()) return finish_without_applying();
    FieldRecord row_record = std::move(*marker);
    if (marker != kept.end() - 1) *marker = std::move(kept.back());
    kept.pop_back();
    return presence(std::move(row_record), std::move(kept));
  }

 private:
  const RowKey& key() const { return group_.key; }

  ReplicaResult<void> consume_and_commit() {
    auto removed = replica_pending_consume(page_.conn, group_.keys);
    if (!removed) return std::unexpected(removed.error());
    BV_ROW_CHECK(page_);
    BV_TRY(replica_commit_unless_cancelled(page_.conn, page_.context));
    page_.outcome.consumed_entries += *removed;
    return {};
  }
  ReplicaResult<void> finish_without_applying() {
    BV_TRY(replica_apply_guard_delete(page_.conn, row_.route, key().table_name, key().row_id));
    BV_ROW_CHECK(page_);
    return consume_and_commit();
  }

  // The "$row" state: present (true) or deleted (null) under the marker's own key.
  ReplicaResult<ReplicaLocalState> row_state(const FieldRecord& marker, const e2ee::WorkspaceKey& entry, bool deleted) {
    if (marker.revision > static_cast<std::uint64_t>(kSignedMax)) return replica_fail(ReplicaError::Kind::InvalidRow);
    ReplicaLocalState state;
    state.record_id = marker.record_id;
    state.workspace_id = key().workspace_id;
    state.table_name = key().table_name;
    state.row_id = key().row_id;
    state.field_name = std::string(kReplicaRowField);
    state.revision = static_cast<std::int64_t>(marker.revision);
    state.writer_id = marker.writer_id;
    state.value_tag = e2ee::e2ee_value_tag(entry, key().table_name, key().row_id, kReplicaRowField, deleted,
                                           deleted ? nlohmann::json(nullptr) : nlohmann::json(true));
    state.payload_hash = marker.payload_hash;
    state.payload = marker.payload;
    state.edited_at_ms = clamp_signed(marker.edited_at_ms);
    return state;
  }

  ReplicaResult<void> presence(FieldRecord marker, std::vector<FieldRecord> records) {
    const auto* entry = row_.ring.find(marker.key_id);
    if (!entry) return replica_fail(ReplicaError::Kind::InvalidRow);
    const auto local = row_.states.find(marker.record_id);
    const bool unchanged = local != row_.states.end() && local->second.payload_hash == marker.payload_hash;
    // One read of the row: whether it exists, and the fields the received records name (for the field
    // decisions) with, unless the marker is unchanged, those its local state records (for the change
    // check).
    auto columns = page_columns(page_, key().table_name);
    if (!columns) return std::unexpected(columns.error());
    std::set<std::string, std::less<>> fields;
    if (!unchanged) fields = replica_row_recorded_fields(row_.states, key().workspace_id, key().table_name, key().row_id);
    for (const auto& record : records) fields.insert(record.field_name);
    auto read = replica_row_read(page_.conn, row_.route, key().table_name, key().row_id, fields, **columns);
    if (!read) return std::unexpected(read.error());
    row_.current = std::move(*read);
    const bool exists = row_.current.has_value();
    BV_ROW_CHECK(page_);
    if (unchanged) {
      if (marker.deleted || !exists) return finish_without_applying();  // A
      return admit(std::move(records));
    }
    const bool changed = replica_row_changed_from(row_.ring, row_.states, key().workspace_id, key().table_name,
                                                  key().row_id, exists, exists ? &*row_.current : nullptr, &row_.tags);
    BV_ROW_CHECK(page_);
    // B and D take every field of the row: a load without the applied fields runs again whole.
    const bool defers = changed && (marker.deleted || !exists), creates = !marker.deleted && !exists;
    if (!group_.complete && (defers || creates)) return load_completely();
    if (defers) return defer(records.size());                                     // B
    if (marker.deleted) return delete_row(marker, *entry);                       // C
    if (!exists) {                                                               // D
      BV_TRY(replica_row_create(page_.conn, row_.route, key().table_name, key().row_id));
      BV_ROW_CHECK(page_);
      row_.current.reset();
      auto created = replica_row_exists(page_.conn, row_.route, key().table_name, key().row_id);
      if (!created) return std::unexpected(created.error());
      BV_ROW_CHECK(page_);
      if (!*created) return defer(records.size());  // the id is taken by a row of another workspace
      BV_TRY(detail::execute_bound(page_.conn,
                                   "DELETE FROM e2ee_local_state WHERE workspace_id = ? AND table_name = ? "
                                   "AND row_id = ? AND field_name != ?",
                                   key().workspace_id, key().table_name, key().row_id, kReplicaRowField));
      BV_ROW_CHECK(page_);
      std::erase_if(row_.states, [](const auto& entry) { return entry.second.field_name != kReplicaRowField; });
      row_.recreated = true;
    }
    auto state = row_state(marker, *entry, false);  // E
    if (!state) return std::unexpected(state.error());
    BV_TRY(replica_local_state_insert(page_.conn, *state));
    BV_ROW_CHECK(page_);
    row_.states.insert_or_assign(state->record_id, std::move(*state));
    ++page_.outcome.applied_fields;
    return admit(std::move(records));
  }

  ReplicaResult<void> load_completely() {
    BV_TRY(db_result(page_.conn.rollback()));
    group_.needs_complete_load = true;
    return {};
  }

  // The row cannot take the received versions yet: every entry stays queued.
  ReplicaResult<void> defer(std::size_t other_records) {
    page_.outcome.skipped_local_changes += other_records + 1;
    BV_TRY(replica_apply_guard_delete(page_.conn, row_.route, key().table_name, key().row_id));
    BV_ROW_CHECK(page_);
    return replica_commit_unless_cancelled(page_.conn, page_.context);
  }

  ReplicaResult<void> delete_row(const FieldRecord& marker, const e2ee::WorkspaceKey& entry) {
    BV_TRY(replica_row_delete(page_.conn, row_.route, key().table_name, key().row_id));
    BV_ROW_CHECK(page_);
    auto state = row_state(marker, entry, true);
    if (!state) return std::unexpected(state.error());
    BV_TRY(replica_local_state_insert(page_.conn, *state));
    BV_ROW_CHECK(page_);
    ++page_.outcome.applied_fields;
    BV_TRY(library_dirty_rows_requeue(page_.conn, row_.route, key().table_name, key().row_id,
                                      state->edited_at_ms.value_or(0)));
    return finish_without_applying();
  }

  // Field partition and admission, then the chunked columns and the row's completion.
  ReplicaResult<void> admit(std::vector<FieldRecord> records) {
    auto columns = page_columns(page_, key().table_name);
    if (!columns) return std::unexpected(columns.error());
    std::vector<FieldRecord> plain;
    plain.reserve(records.size());
    std::map<std::string, ChunkColumn> chunked;
    for (auto& record : records) {
      const auto chunk = replica_chunked_field_parse(key().table_name, record.field_name);
      if (chunk.form == ChunkedField::Form::plain) {
        plain.push_back(std::move(record));
      } else {
        auto& column = chunked[std::string(kTranscriptWordsField)];
        if (chunk.form == ChunkedField::Form::count)
          column.count = std::move(record);
        else
          column.chunks.insert_or_assign(chunk.index, std::move(record));
      }
    }
    for (const auto& record : plain) {
      BV_ROW_CHECK(page_);
      const auto* entry = row_.ring.find(record.key_id);
      if (!entry) return replica_fail(ReplicaError::Kind::InvalidRow);
      // The loader refused these already; a record reaching here breaking them is an invariant gone.
      if (replica_field_refused(*columns, key().table_name, record.field_name, record.deleted) ||
          record.field_name == kReplicaRowField)
        return replica_fail(ReplicaError::Kind::InvalidTableOrField);
      const auto local = row_.states.find(record.record_id);
      if (!row_.recreated) {
        if (!page_.taken.contains(record.record_id) && local_chunk_present(record.field_name)) continue;
        if (local != row_.states.end() && local->second.payload_hash == record.payload_hash) continue;
      }
      std::optional<nlohmann::json> override_value;
      if (!row_.recreated && local != row_.states.end()) {
        // The decision reads the row's states and never changes them: no copy of the local state.
        auto decision = replica_decide_field(row_, record, local->second, override_value);
        if (!decision) return std::unexpected(decision.error());
        if (*decision != FieldDecision::apply) continue;
      }
      BV_TRY(write_field(record, *entry, override_value));
    }
    for (const auto& [column, chunk_column] : chunked) {
      BV_ROW_CHECK(page_);
      BV_TRY(replica_chunk_column_apply(row_, column, chunk_column));
      BV_ROW_CHECK(page_);
    }
    return complete();
  }

  bool local_chunk_present(std::string_view field) const {
    return std::any_of(row_.states.begin(), row_.states.end(), [&](const auto& entry) {
      const auto chunk = replica_chunked_field_parse(key().table_name, entry.second.field_name);
      return chunk.form != ChunkedField::Form::plain && field == kTranscriptWordsField;
    });
  }

  ReplicaResult<void> write_field(const FieldRecord& record, const e2ee::WorkspaceKey& entry,
                                  const std::optional<nlohmann::json>& override_value) {
    auto columns = page_columns(page_, key().table_name);
    if (!columns) return std::unexpected(columns.error());
    BV_TRY(replica_column_write(page_.conn, row_.route, key().table_name, key().row_id, record.field_name,
                                override_value ? *override_value : record.value, *columns));
    if (row_.current) row_.current->columns.erase(record.field_name);
    BV_ROW_CHECK(page_);
    if (override_value) {
      row_.republish = true;
      ++page_.outcome.merged_values;
    }
    // A plain value over a column held in chunks: the row publishes again.
    if (local_chunk_present(record.field_name)) row_.republish = true;
    if (record.revision > static_cast<std::uint64_t>(kSignedMax)) return replica_fail(ReplicaError::Kind::InvalidRow);
    auto state = replica_local_state_from_record(entry, key(), record);
    BV_TRY(replica_local_state_insert(page_.conn, state));
    BV_ROW_CHECK(page_);
    row_.states.insert_or_assign(state.record_id, std::move(state));
    ++page_.outcome.applied_fields;
    return {};
  }

  ReplicaResult<void> complete() {
    if (row_.republish) {
      BV_TRY(replica_dirty_upsert(page_.conn, key().workspace_id, key().table_name, key().row_id));
      BV_ROW_CHECK(page_);
    }
    std::int64_t edit_time = 0;
    for (const auto& [id, state] : row_.states)
      if (state.edited_at_ms) edit_time = std::max(edit_time, *state.edited_at_ms);
    BV_TRY(library_dirty_rows_requeue(page_.conn, row_.route, key().table_name, key().row_id, edit_time));
    BV_TRY(replica_apply_guard_delete(page_.conn, row_.route, key().table_name, key().row_id));
    BV_ROW_CHECK(page_);
    std::erase_if(group_.keys, [&](const ReplicaPendingKey& k) { return row_.left_pending.contains(k.record_id); });
    const auto routed_row = replica_route_row_id(row_.route, key().table_name, key().row_id);
    if (auto r = delete_session_with_context(page_.conn, row_.route.library_workspace_id, key().table_name, routed_row);
        !r)
      return std::unexpected(ReplicaError(r.error()));
    BV_ROW_CHECK(page_);
    return consume_and_commit();
  }

  PageContext& page_;
  RowGroup& group_;
  RowState row_;
};

}  // namespace

ReplicaResult<std::optional<nlohmann::json>> row_field_value(RowState& row, std::string_view field) {
  if (row.current)
    if (auto value = row.current->field(row.key.table_name, field)) return std::optional<nlohmann::json>(std::move(*value));
  auto columns = page_columns(row.page, row.key.table_name);
  if (!columns) return std::unexpected(columns.error());
  return replica_column_read(row.page.conn, row.route, row.key.table_name, row.key.row_id, field, *columns);
}

ReplicaResult<std::string> local_state_payload(db_core::Connection& conn, std::string_view record_id) {
  auto stmt = detail::prepare_bound(conn, "SELECT payload FROM e2ee_local_state_resolved WHERE record_id = ?", record_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return detail::db_fail(row);
  if (!*row || stmt->column_type(0) == db_core::ValueType::null) return std::string();
  return stmt->column_text(0);
}

ReplicaLocalState replica_local_state_from_record(const e2ee::WorkspaceKey& key, const RowKey& row,
                                                  const FieldRecord& record) {
  ReplicaLocalState state;
  state.record_id = record.record_id;
  state.workspace_id = record.workspace_id;
  state.table_name = row.table_name;
  state.row_id = row.row_id;
  state.field_name = record.field_name;
  state.revision = clamp_signed(record.revision);
  state.writer_id = record.writer_id;
  state.value_tag = e2ee::e2ee_value_tag(key, row.table_name, row.row_id, record.field_name, record.deleted, record.value);
  state.payload_hash = record.payload_hash;
  state.payload = record.payload;
  state.edited_at_ms = clamp_signed(record.edited_at_ms);
  return state;
}

ReplicaResult<void> replica_apply_row(PageContext& page, RowGroup& group, FieldMap fields) {
  return RowApply(page, group, page.rings.at(group.key.workspace_id)).run(std::move(fields));
}

}  // namespace db_app::apply
