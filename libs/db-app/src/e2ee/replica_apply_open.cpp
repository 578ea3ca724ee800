// Opening received records and loading one row group: every stored record that can belong to the
// row (each field, "$row" and the chunk names, under every key of the ring), measured before it is
// loaded, opened, checked against the row's rules, one version kept per field, and the missing
// chunks of a chunked column completed within the same byte budget.
#include <algorithm>

#include <e2ee/record.hpp>

#include "replica_apply_steps.hpp"
#include "statement_support.hpp"

namespace db_app::apply {

using detail::db_fail;
using detail::placeholders;

ReplicaResult<const ColumnSet*> page_columns(PageContext& page, const std::string& table) {
  if (auto it = page.columns.find(table); it != page.columns.end()) return &it->second;
  if (auto r = page.context.checkpoint(); !r) return std::unexpected(r.error());
  auto columns = replica_table_columns(page.conn, table);
  if (!columns) return std::unexpected(columns.error());
  if (auto r = page.context.checkpoint(); !r) return std::unexpected(r.error());
  return &page.columns.emplace(table, std::move(*columns)).first->second;
}

std::expected<FieldRecord, e2ee::E2eeError> replica_open_record(const e2ee::WorkspaceKeyRing& ring,
                                                                std::string_view workspace_id,
                                                                std::string_view record_id, std::string_view payload) {
  auto opened = e2ee::e2ee_open_with_ring(ring, workspace_id, record_id, payload);
  if (!opened) return std::unexpected(opened.error());
  FieldRecord record;
  record.edited_at_ms = opened->edited_at_ms;
  record.key_id = std::move(opened->key_id);
  record.table_name = std::move(opened->table);
  record.row_id = std::move(opened->row_id);
  record.field_name = std::move(opened->field);
  record.writer_id = std::move(opened->writer_id);
  record.value = std::move(opened->value);
  record.revision = opened->revision;
  record.deleted = opened->deleted;
  record.record_id = std::string(record_id);
  record.workspace_id = std::string(workspace_id);
  record.payload_hash = e2ee::e2ee_payload_hash(payload);
  record.payload = std::string(payload);
  return record;
}

ParkReason park_reason_for(e2ee::E2eeError error) {
  return error.kind() == e2ee::E2eeError::UnavailableKey ? ParkReason::UnavailableKey : ParkReason::Unopenable;
}

std::optional<ParkReason> replica_field_refused(const ColumnSet* columns, std::string_view table,
                                                std::string_view field, bool deleted) {
  if (!replica_is_replicated_table(table)) return ParkReason::UnknownTable;
  if (field == kReplicaRowField) return std::nullopt;
  if (field == "id" || field == "workspace_id") return ParkReason::UnknownField;
  const auto chunk = replica_chunked_field_parse(table, field);
  const std::string_view base = chunk.form == ChunkedField::Form::plain ? field : kTranscriptWordsField;
  if (!columns || !columns->contains(base)) return ParkReason::UnknownField;
  if (deleted) return ParkReason::Invalid;
  return std::nullopt;
}

std::optional<ParkReason> replica_record_refused(const ColumnSet* columns, std::string_view table,
                                                 std::string_view field, bool deleted, const nlohmann::json& value) {
  if (auto reason = replica_field_refused(columns, table, field, deleted)) return reason;
  if (replica_chunked_field_parse(table, field).form == ChunkedField::Form::count && !chunk_count_value(value))
    return ParkReason::Invalid;
  return std::nullopt;
}

namespace {

constexpr std::string_view kWitnessedColumn =
    "EXISTS(SELECT 1 FROM e2ee_witness_records AS witness WHERE witness.workspace_id = replica.workspace_id "
    "AND witness.record_id = replica.id AND witness.payload_hash = replica_hash.payload_hash)";
constexpr std::string_view kHashJoin =
    " FROM e2ee_records AS replica LEFT JOIN e2ee_replica_payload_hashes AS replica_hash "
    "ON replica_hash.record_id = replica.id AND replica_hash.workspace_id = replica.workspace_id ";

// Runs `per_batch(first, count)` over the ids in batches below SQLite's parameter limit, with a cancel
// point between batches.
template <class F>
ReplicaResult<void> in_batches(const PageContext& page, const std::vector<std::string>& ids, F&& per_batch) {
  for (std::size_t start = 0; start < ids.size(); start += kReplicaInListBatch) {
    if (start > 0)
      if (auto r = page.context.checkpoint(); !r) return r;
    if (auto r = per_batch(start, std::min(kReplicaInListBatch, ids.size() - start)); !r) return r;
  }
  return {};
}

ReplicaResult<void> bind_ids(db_core::Statement& stmt, int first_index, const std::vector<std::string>& ids,
                             std::size_t start, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (auto r = stmt.bind_text(first_index + static_cast<int>(i), ids[start + i]); !r) return db_fail(r);
  return {};
}

// One stored record of a row before its payload is read.
struct ProbedRecord {
  std::string id;
  std::uint64_t bytes = 0;
  bool applied = false;  // the version its local state names, no republish pending
};

// The stored bytes of the records of `workspace_id` among `ids` (no payload is read) and, with
// `applied`, whether each is the version its local state names.
ReplicaResult<std::vector<ProbedRecord>> probe_records(PageContext& page, std::string_view workspace_id,
                                                       const std::vector<std::string>& ids, bool applied) {
  static const std::string kApplied =
      "COALESCE(local.payload_hash = replica_hash.payload_hash AND replica_hash.payload_hash != '' "
      "AND local.republish = 0, 0)" + std::string(kHashJoin) +
      "LEFT JOIN e2ee_local_state AS local ON local.record_id = replica.id "
      "AND local.workspace_id = replica.workspace_id ";
  std::vector<ProbedRecord> probed;
  auto done = in_batches(page, ids, [&](std::size_t start, std::size_t count) -> ReplicaResult<void> {
    auto stmt = page.conn.prepare_cached(
        "SELECT replica.id, LENGTH(CAST(replica.id AS BLOB)) + LENGTH(CAST(replica.workspace_id AS BLOB)) "
        "+ LENGTH(CAST(replica.payload AS BLOB)) + 256, " +
        (applied ? kApplied : std::string("0 FROM e2ee_records AS replica ")) +
        "WHERE replica.workspace_id = ? AND replica.id IN (" + placeholders(count) + ")");
    if (!stmt) return db_fail(stmt);
    if (auto r = stmt->bind_text(1, workspace_id); !r) return db_fail(r);
    if (auto r = bind_ids(*stmt, 2, ids, start, count); !r) return r;
    while (true) {
      auto row = stmt->step();
      if (!row) return db_fail(row);
      if (!*row) break;
      const auto bytes = stmt->column_int64(1);
      if (bytes < 0) return replica_fail(ReplicaError::Kind::InvalidRow);
      probed.push_back({stmt->column_text(0), static_cast<std::uint64_t>(bytes), stmt->column_int64(2) != 0});
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return probed;
}

// The sum of the probed bytes; InvalidRow past 64 bits.
ReplicaResult<std::uint64_t> total_bytes(const std::vector<ProbedRecord>& probed) {
  std::uint64_t total = 0;
  for (const auto& record : probed) {
    if (total > std::numeric_limits<std::uint64_t>::max() - record.bytes) return replica_fail(ReplicaError::Kind::InvalidRow);
    total += record.bytes;
  }
  return total;
}

// The stored bytes of the records of `workspace_id` among `ids` (sizes only: no payload is read).
ReplicaResult<std::uint64_t> probe_bytes(PageContext& page, std::string_view workspace_id,
                                         const std::vector<std::string>& ids) {
  auto probed = probe_records(page, workspace_id, ids, false);
  if (!probed) return std::unexpected(probed.error());
  return total_bytes(*probed);
}

}  // namespace

ReplicaResult<std::vector<StoredRecord>> replica_select_with_witness(PageContext& page, const std::vector<std::string>& ids) {
  std::vector<StoredRecord> records;
  auto done = in_batches(page, ids, [&](std::size_t start, std::size_t count) -> ReplicaResult<void> {
    auto stmt = page.conn.prepare_cached("SELECT replica.id, replica.workspace_id, replica.payload, " +
                                         std::string(kWitnessedColumn) + std::string(kHashJoin) +
                                         "WHERE replica.id IN (" + placeholders(count) +
                                         ") ORDER BY replica.workspace_id, replica.id");
    if (!stmt) return db_fail(stmt);
    if (auto r = bind_ids(*stmt, 1, ids, start, count); !r) return r;
    while (true) {
      auto row = stmt->step();
      if (!row) return db_fail(row);
      if (!*row) break;
      records.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), stmt->column_int64(3) != 0});
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return records;
}

namespace {

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::uint64_t stored_bytes(const StoredRecord& record) {
  return record.id.size() + record.workspace_id.size() + record.payload.size() + 256;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The key order of two versions of one field: the current key, then revision, writer id, payload hash.
bool replaces(const FieldRecord& candidate, const FieldRecord& held, std::string_view current_key_id) {
  const bool candidate_current = candidate.key_id == current_key_id, held_current = held.key_id == current_key_id;
  if (candidate_current != held_current) return candidate_current;
  return std::tie(candidate.revision, candidate.writer_id, candidate.payload_hash) >
         std::tie(held.revision, held.writer_id, held.payload_hash);
}

// Whether a plain field's value is one the replicated encoding can write into a column (bound to a
// scratch statement by the same code that writes it).
ReplicaResult<bool> value_writable(db_core::Connection& conn, const nlohmann::json& value) {
  auto stmt = conn.prepare_cached("SELECT ?");
  if (!stmt) return db_fail(stmt);
  auto bound = replica_value_bind(*stmt, 1, value);
  (void)stmt->reset();
  if (bound) return true;
  if (bound.error().kind() == ReplicaError::Kind::UnsupportedValue) return false;
  return std::unexpected(bound.error());
}

// The record belongs to the group's row and may be applied there: besides the field rules, a
// revision that fits the local state's signed column and, for a plain field, a writable value.
ReplicaResult<std::optional<ParkReason>> row_rule_refused(db_core::Connection& conn, const RowGroup& group,
                                                          const ColumnSet* columns, const FieldRecord& record) {
  if (record.table_name != group.key.table_name || record.row_id != group.key.row_id)
    return std::optional<ParkReason>(ParkReason::Invalid);
  if (auto reason = replica_record_refused(columns, record.table_name, record.field_name, record.deleted, record.value))
    return reason;
  if (record.revision > static_cast<std::uint64_t>(kSignedMax)) return std::optional<ParkReason>(ParkReason::Invalid);
  if (record.field_name == kReplicaRowField ||
      replica_chunked_field_parse(record.table_name, record.field_name).form != ChunkedField::Form::plain)
    return std::optional<ParkReason>();
  auto writable = value_writable(conn, record.value);
  if (!writable) return std::unexpected(writable.error());
  return *writable ? std::optional<ParkReason>() : std::optional<ParkReason>(ParkReason::Invalid);
}

class RowLoader {
 public:
  RowLoader(PageContext& page, RowGroup& group, const e2ee::WorkspaceKeyRing& ring, const ColumnSet& columns)
      : page_(page), group_(group), ring_(ring), columns_(columns) {}

  ReplicaResult<RowLoad> load(bool first_group, FieldMap& fields, bool complete) {
    auto ids = candidate_ids();
    if (!ids) return std::unexpected(ids.error());
    if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
    // Chunked columns are always loaded whole (their completion reads the loaded chunks).
    complete = complete || has_chunk_names_;
    if (complete) {
      auto probed = probe_bytes(page_, group_.key.workspace_id, *ids);
      if (!probed) return std::unexpected(probed.error());
      if (*probed > page_.max_bytes) return park_too_large();
    } else {
      auto left_out = leave_out_applied_fields(*ids);
      if (!left_out) return std::unexpected(left_out.error());
      if (*left_out == RowLoad::parked) return RowLoad::parked;
    }
    group_.complete = complete || left_out_bytes_ == 0;
    row_bytes_ = left_out_bytes_;
    if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
    auto stored = stored_records(*ids);
    if (!stored) return std::unexpected(stored.error());
    if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
    // Measured again on the texts actually loaded.
    for (const auto& record : *stored) {
      const auto bytes = stored_bytes(record);
      if (row_bytes_ > std::numeric_limits<std::uint64_t>::max() - bytes)
        return replica_fail(ReplicaError::Kind::InvalidRow);
      row_bytes_ += bytes;
    }
    if (row_bytes_ > page_.max_bytes) return park_too_large();
    const auto page_bytes = saturating_add(page_.loop_bytes, row_bytes_);
    if (!first_group && page_bytes > page_.max_bytes) return RowLoad::page_full;
    page_.loop_bytes = page_bytes;

    for (const auto& record : *stored)
      if (auto r = offer(record, fields, true); !r) return std::unexpected(r.error());
    auto completed = load_missing_chunks(fields);
    if (!completed) return completed;
    if (*completed != RowLoad::loaded) return completed;
    if (!refused_.empty()) {
      auto parked = replica_park_in_transaction(page_.conn, refused_, page_.context);
      if (!parked) return std::unexpected(parked.error());
      page_.outcome.parked_records += *parked;
    }
    return RowLoad::loaded;
  }

 private:
  ReplicaResult<std::vector<std::string>> candidate_ids() {
    std::set<std::string> extra = group_.extra_names;
    for (const auto& column : columns_)
      if (e2ee_is_transcript_words_field(group_.key.table_name, column))
        extra.insert(replica_chunk_count_field_name(column));
    // The chunk names the local state holds (only a transcript's words have any).
    if (!extra.empty()) {
      auto local = replica_local_state_select(page_.conn, group_.key.workspace_id, group_.key.table_name, group_.key.row_id);
      if (!local) return std::unexpected(local.error());
      for (const auto& [id, state] : *local)
        if (replica_chunked_field_parse(group_.key.table_name, state.field_name).form != ChunkedField::Form::plain)
          extra.insert(state.field_name);
    }
    if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
    has_chunk_names_ = !extra.empty();
    std::vector<std::string> ids;
    auto add = [&](const e2ee::WorkspaceKey& key, std::string_view field) {
      ids.push_back(e2ee::e2ee_field_id(key, group_.key.table_name, group_.key.row_id, field));
      field_of_.emplace(ids.back(), field);
    };
    auto add_key = [&](const e2ee::WorkspaceKey& key) {
      for (const auto& column : columns_)
        if (column != "id" && column != "workspace_id") add(key, column);
      for (const auto& name : extra) add(key, name);
      add(key, kReplicaRowField);
    };
    add_key(ring_.current);
    for (const auto& key : ring_.earlier) add_key(key);
    sort_unique(ids);
    return ids;
  }

  // The stored records of the row among `ids`, in id order. A record the sorting pass opened is taken
  // as it read it (only kept records were opened: witnessed ones when the page requires a witness),
  // the others are read now. A record written again since then is caught by the row transaction's
  // freshness check, which leaves the row to a later page.
  ReplicaResult<std::vector<StoredRecord>> stored_records(const std::vector<std::string>& ids) {
    std::vector<StoredRecord> records;
    std::vector<std::string> unread;
    for (const auto& id : ids) {
      const auto opened = page_.opened.find(id);
      if (opened != page_.opened.end() && opened->second.workspace_id == group_.key.workspace_id)
        records.push_back({id, opened->second.workspace_id, opened->second.payload, true});
      else
        unread.push_back(id);
    }
    if (!unread.empty()) {
      auto read = replica_select_with_witness(page_, unread);
      if (!read) return std::unexpected(read.error());
      for (auto& record : *read)
        if (record.workspace_id == group_.key.workspace_id) records.push_back(std::move(record));
      std::sort(records.begin(), records.end(),
                [](const StoredRecord& a, const StoredRecord& b) { return a.id < b.id; });
    }
    return records;
  }

  // The size probe of the reduced load: parks the row when all of its records exceed the budget,
  // else takes out of `ids` the fields that cannot change the row (every stored record of the field
  // applied, the field named by no entry of the page, not "$row"), their bytes in left_out_bytes_.
  ReplicaResult<RowLoad> leave_out_applied_fields(std::vector<std::string>& ids) {
    auto probed = probe_records(page_, group_.key.workspace_id, ids, true);
    if (!probed) return std::unexpected(probed.error());
    auto total = total_bytes(*probed);
    if (!total) return std::unexpected(total.error());
    if (*total > page_.max_bytes) return park_too_large();
    std::map<std::string_view, bool> field_applied;
    for (const auto& record : *probed) {
      const auto field = field_of_.find(record.id);
      if (field == field_of_.end()) return replica_fail(ReplicaError::Kind::InvalidRow);
      auto [it, inserted] = field_applied.try_emplace(field->second, true);
      it->second = it->second && record.applied;
    }
    auto left_out = [&](const std::string& id) {
      const std::string_view field = field_of_.at(id);
      if (field == kReplicaRowField || group_.taken_fields.contains(std::string(field))) return false;
      const auto applied = field_applied.find(field);
      return applied != field_applied.end() && applied->second;
    };
    for (const auto& record : *probed)
      if (left_out(record.id)) left_out_bytes_ += record.bytes;
    std::erase_if(ids, left_out);
    return RowLoad::loaded;
  }

  // The whole row, with the records already refused under their own reasons.
  ReplicaResult<RowLoad> park_too_large() {
    auto parked = replica_park_oversized_row(page_.conn, group_.key.workspace_id, group_.key.table_name, group_.keys,
                                             page_.context, std::move(refused_));
    if (!parked) return std::unexpected(parked.error());
    page_.outcome.parked_records += *parked;
    return RowLoad::parked;
  }

  // A record of the row that does not open or breaks the row's rules never stops the row: it is
  // parked when the page took its entry (the rest of the row goes on) and left out otherwise.
  void refuse(const StoredRecord& stored, std::string table, std::string field, ParkReason reason) {
    auto key = std::find_if(group_.keys.begin(), group_.keys.end(),
                            [&](const ReplicaPendingKey& k) { return k.record_id == stored.id; });
    if (key == group_.keys.end()) return;
    refused_.push_back({stored.id, stored.workspace_id, std::move(table), std::move(field), key->generation, reason});
    group_.keys.erase(key);
  }

  // Opens one loaded record and offers it to the field map. `compare`: the greater version of a field
  // wins (the chunk completion only fills gaps, without cancel points per record).
  ReplicaResult<void> offer(const StoredRecord& stored, FieldMap& fields, bool compare) {
    if (compare)
      if (auto r = page_.context.checkpoint(); !r) return r;
    if (page_.require_witness && !stored.witnessed) return {};
    auto record = open(stored);
    if (!record) {
      refuse(stored, "", "", park_reason_for(record.error()));
      return {};
    }
    if (compare)
      if (auto r = page_.context.checkpoint(); !r) return r;
    auto reason = row_rule_refused(page_.conn, group_, &columns_, *record);
    if (!reason) return std::unexpected(reason.error());
    if (*reason) {
      refuse(stored, record->table_name, record->field_name, **reason);
      return {};
    }
    auto [it, inserted] = fields.try_emplace(record->field_name);
    if (inserted || (compare && replaces(*record, it->second, ring_.current.key_id))) it->second = std::move(*record);
    return {};
  }

  // The record as the sorting pass opened it when the stored payload is still that one, else opened now.
  std::expected<FieldRecord, e2ee::E2eeError> open(const StoredRecord& stored) {
    if (auto it = page_.opened.find(stored.id); it != page_.opened.end()) {
      auto record = std::move(it->second);
      page_.opened.erase(it);
      if (record.workspace_id == stored.workspace_id && record.payload == stored.payload) return record;
    }
    return replica_open_record(ring_, stored.workspace_id, stored.id, stored.payload);
  }

  // The chunks 0 to n-1 of a chunked column the row has a count record for but no chunk record of,
  // under every key, measured and loaded in batches against the row's byte budget.
  ReplicaResult<RowLoad> load_missing_chunks(FieldMap& fields) {
    for (const auto& column : columns_) {
      if (!e2ee_is_transcript_words_field(group_.key.table_name, column)) continue;
      auto count = fields.find(replica_chunk_count_field_name(column));
      const auto claimed = count == fields.end() ? std::nullopt : chunk_count_value(count->second.value);
      if (!claimed) continue;
      const auto n = std::min<std::uint64_t>(*claimed, kReplicaChunkLimit);
      std::vector<std::uint64_t> missing;
      for (std::uint64_t k = 0; k < n; ++k)
        if (!fields.contains(replica_chunk_field_name(column, k))) missing.push_back(k);
      if (missing.empty()) continue;
      // Every record costs at least 256 bytes: a set that cannot fit is not even looked for.
      if (missing.size() > (page_.max_bytes - std::min(page_.max_bytes, row_bytes_)) / 256) return park_too_large();
      std::vector<std::string> ids;
      ids.reserve(missing.size() * (1 + ring_.earlier.size()));
      const std::string& table = group_.key.table_name;
      const std::string& row = group_.key.row_id;
      auto add_key = [&](const e2ee::WorkspaceKey& key) {
        for (auto k : missing) ids.push_back(e2ee::e2ee_field_id(key, table, row, replica_chunk_field_name(column, k)));
      };
      add_key(ring_.current);
      for (const auto& key : ring_.earlier) add_key(key);
      sort_unique(ids);
      if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
      auto probed = probe_bytes(page_, group_.key.workspace_id, ids);
      if (!probed) return std::unexpected(probed.error());
      if (saturating_add(row_bytes_, *probed) > page_.max_bytes) return park_too_large();
      if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
      auto stored = replica_select_with_witness(page_, ids);
      if (!stored) return std::unexpected(stored.error());
      for (const auto& record : *stored) {
        if (record.workspace_id != group_.key.workspace_id) continue;
        row_bytes_ = saturating_add(row_bytes_, stored_bytes(record));
        if (row_bytes_ > page_.max_bytes) return park_too_large();
        if (auto r = offer(record, fields, false); !r) return std::unexpected(r.error());
      }
      page_.loop_bytes = saturating_add(page_.loop_bytes, *probed);
      if (auto r = page_.context.checkpoint(); !r) return std::unexpected(r.error());
    }
    return RowLoad::loaded;
  }

  PageContext& page_;
  RowGroup& group_;
  const e2ee::WorkspaceKeyRing& ring_;
  const ColumnSet& columns_;
  std::uint64_t row_bytes_ = 0;
  std::uint64_t left_out_bytes_ = 0;
  bool has_chunk_names_ = false;
  std::unordered_map<std::string, std::string> field_of_;  // candidate id -> its field
  std::vector<ParkedRecord> refused_;
};

}  // namespace

ReplicaResult<RowLoad> replica_load_row(PageContext& page, RowGroup& group, bool first_group, FieldMap& fields,
                                        bool complete) {
  const auto& ring = page.rings.at(group.key.workspace_id);
  auto columns = page_columns(page, group.key.table_name);
  if (!columns) return std::unexpected(columns.error());
  if (auto r = page.context.checkpoint(); !r) return std::unexpected(r.error());
  return RowLoader(page, group, ring, **columns).load(first_group, fields, complete);
}

}  // namespace db_app::apply
