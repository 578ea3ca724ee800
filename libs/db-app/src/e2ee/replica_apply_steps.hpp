#pragma once
// The steps of one apply page, shared by its source files: opening and loading records
// (replica_apply_open.cpp), the row transaction (replica_apply_row.cpp), concurrent edits and the
// note merge (replica_apply_conflict.cpp), chunked columns (replica_apply_chunks.cpp).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <limits>

#include <e2ee/error.hpp>

#include "db-app/e2ee/library.hpp"
#include "db-app/e2ee/replica_apply.hpp"
#include "db-app/e2ee/replica_apply_queue.hpp"

namespace db_app::apply {

inline constexpr std::int64_t kSignedMax = std::numeric_limits<std::int64_t>::max();
inline std::int64_t clamp_signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(kSignedMax) ? kSignedMax : static_cast<std::int64_t>(value);
}
inline std::optional<std::int64_t> clamp_signed(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return clamp_signed(*value);
}

// A chunk count as a record carries it: a non-negative integer literal (3.0, -1, "3" are none).
inline std::optional<std::uint64_t> chunk_count_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Field name to the one version the row applies, in ascending byte order of the name.
using FieldMap = std::map<std::string, FieldRecord>;
using LocalStates = LocalStateMap;
using ColumnCache = std::map<std::string, ColumnSet, std::less<>>;

// What the whole page shares with its steps.
struct PageContext {
  db_core::Connection& conn;
  const WorkspaceKeyRings& rings;
  const CooperativeContext& context;
  bool require_witness;
  std::uint64_t max_bytes;
  ReplicaApplyOutcome& outcome;
  ColumnCache columns;
  std::unordered_map<std::string, std::int64_t> taken;  // record id -> generation of the page's entries
  std::uint64_t loop_bytes = 0;                           // bytes of the row groups loaded so far
  // The taken records the sorting pass opened, by record id: the row's loader takes them from here
  // while the stored payload is still the one opened, instead of opening them again.
  std::unordered_map<std::string, FieldRecord> opened;
};
// The table's column set, read once per page.
ReplicaResult<const ColumnSet*> page_columns(PageContext& page, const std::string& table);

// --- Opening (replica_apply_open.cpp) ------------------------------------------------------------
struct StoredRecord {
  std::string id;
  std::string workspace_id;
  std::string payload;
  bool witnessed = false;
};
// The records of `ids` with their witness flags, in (workspace id, id) order within each batch of ids
// (batched below SQLite's parameter limit, a cancel point between batches).
ReplicaResult<std::vector<StoredRecord>> replica_select_with_witness(PageContext& page, const std::vector<std::string>& ids);
// Opens one stored record under the workspace's ring into a FieldRecord (payload hash included).
std::expected<FieldRecord, e2ee::E2eeError> replica_open_record(const e2ee::WorkspaceKeyRing& ring,
                                                                std::string_view workspace_id,
                                                                std::string_view record_id, std::string_view payload);
// Why a record that does not open is parked: "unavailable_key" or "unopenable".
ParkReason park_reason_for(e2ee::E2eeError error);
// The field rules of a record: none when it may be applied, else the reason it is parked
// (unknown_table, unknown_field, invalid for `id`, `workspace_id` or a tombstone other than "$row").
std::optional<ParkReason> replica_field_refused(const ColumnSet* columns, std::string_view table,
                                                std::string_view field, bool deleted);
// The same for an opened record, whose chunk count must also be a non-negative integer literal.
std::optional<ParkReason> replica_record_refused(const ColumnSet* columns, std::string_view table,
                                                 std::string_view field, bool deleted, const nlohmann::json& value);

struct RowKey {
  std::string workspace_id;
  std::string table_name;
  std::string row_id;
  auto operator<=>(const RowKey&) const = default;
};
struct RowGroup {
  RowKey key;
  std::vector<ReplicaPendingKey> keys;  // the page's entries of the row
  std::set<std::string> extra_names;    // chunk names ("#") among them
  std::set<std::string> taken_fields;   // the fields the page's entries name
  // Set by the loader: every stored record of the row was loaded, not only those that can change it.
  bool complete = true;
  // Set by the row transaction when the row needs every record (a row created again, a deferred row)
  // but was loaded without the fields already applied: it rolled back, to be loaded completely.
  bool needs_complete_load = false;
};

// How the loading of one row group ended.
enum class RowLoad : std::uint8_t { loaded, parked, page_full };
// Loads a row group: candidate ids under every key, the size probe, the records, one version per
// field, the missing chunks of a chunked column, all within `max_bytes`. A row over the budget is
// parked "too_large"; records that do not open or break the row's rules are parked (when queued)
// or left out; `page_full` leaves the row queued for the next page.
// Unless `complete`, a field no entry of the page names whose every stored record is the version
// its local state names (payload hash equal, no republish pending) is left out: such a field
// changes nothing in the row unless the row is created again or deferred, which the row
// transaction answers with `needs_complete_load`. The byte budget counts the left-out records.
ReplicaResult<RowLoad> replica_load_row(PageContext& page, RowGroup& group, bool first_group, FieldMap& fields,
                                        bool complete);

// --- The row transaction (replica_apply_row.cpp) --------------------------------------------------
// Applies one loaded row group in its BEGIN IMMEDIATE transaction, through its commit.
ReplicaResult<void> replica_apply_row(PageContext& page, RowGroup& group, FieldMap fields);

// State of one row while its fields are applied.
struct RowState {
  PageContext& page;
  const RowKey& key;
  const e2ee::WorkspaceKeyRing& ring;
  LocalStates states;
  bool recreated = false;
  bool republish = false;
  std::set<std::string> left_pending;
  ValueTagCache tags;
  LibraryRoute route;  // of the row's workspace, looked up once when its transaction begins
  // The row's fields as the presence step read them in one statement; a column the row writes is
  // dropped from it, so what is left is still the stored value.
  std::optional<ReplicaRowValues> current;
};
// The local value of a plain field: from the row's one read while it holds the field, else read now.
ReplicaResult<std::optional<nlohmann::json>> row_field_value(RowState& row, std::string_view field);

// The payload the local state of `record_id` names, the replica's or the archived copy (the view
// e2ee_local_state_resolved); empty when neither holds it. The row transaction selects its local
// states without payloads and reads one here where a step needs it.
ReplicaResult<std::string> local_state_payload(db_core::Connection& conn, std::string_view record_id);

// --- Concurrent edits (replica_apply_conflict.cpp) ------------------------------------------------
enum class FieldDecision : std::uint8_t { apply, keep_local, leave_pending };
// Decides a received plain field against its local state; a merged note body goes into `override_value`.
ReplicaResult<FieldDecision> replica_decide_field(RowState& row, const FieldRecord& record,
                                                  const ReplicaLocalState& local, std::optional<nlohmann::json>& override_value);
// Merges a note body edited on both sides against the version last applied: the merged value (a JSON
// string of the compact document) and whether regions conflicted; none when no merge applies.
struct DocumentMerge {
  nlohmann::json value;
  bool has_conflicts = false;
};
// `base_payload` is the payload `local` names (read with local_state_payload).
std::optional<DocumentMerge> replica_document_merge(const e2ee::WorkspaceKeyRing& ring, std::string_view workspace_id,
                                                    std::string_view table, std::string_view field,
                                                    const ReplicaLocalState& local, std::string_view base_payload,
                                                    const nlohmann::json& local_value,
                                                    const nlohmann::json& received_value, bool local_wins);
// Whether a lost edit of the field is kept: not for chunk names and the six bookkeeping columns.
bool conflict_recordable_field(std::string_view field);

// --- Chunked columns (replica_apply_chunks.cpp) ---------------------------------------------------
struct ChunkColumn {
  std::optional<FieldRecord> count;
  std::map<std::uint64_t, FieldRecord> chunks;
};
// The local state of an applied record (revision and edit time capped at 2^63 - 1 by the caller's check).
ReplicaLocalState replica_local_state_from_record(const e2ee::WorkspaceKey& key, const RowKey& row,
                                                  const FieldRecord& record);
// Applies one chunked column: incomplete sets stay queued (their ids join `left_pending`).
ReplicaResult<void> replica_chunk_column_apply(RowState& row, const std::string& column, const ChunkColumn& chunk_column);

}  // namespace db_app::apply
