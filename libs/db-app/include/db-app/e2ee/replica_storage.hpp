#pragma once
// The encrypted replica's local bookkeeping in the application database: what this device last
// published or applied of every field record (local state), the superseded ciphertexts still named
// (archive) and the replica's payload hashes, the witness upload queue, the writer id, the apply
// guard, the dirty-row queue, parked records, the payload-hash backfill of received records, and the
// plain-table row and field operations of the apply step (routed through the local library).
//
// Every routine runs its statements on the connection the caller passes (inside the caller's
// transaction when it holds one) and opens no transaction of its own unless it says so. Table and
// column names reach a statement only after a byte-exact match against the replicated tables or the
// table's own columns, and always double-quoted; values are always bound.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-app/e2ee/library.hpp"
#include "db-app/e2ee/replica_error.hpp"
#include "db-app/e2ee/replica_value.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// One row of `e2ee_local_state`. `payload` is never stored there: the resolved view supplies it
// (empty when no stored ciphertext has `payload_hash`).
struct LocalStateRecord {
  std::string record_id;
  std::string workspace_id;
  std::string table_name;
  std::string row_id;
  std::string field_name;  // a column, "$row", or a chunk pseudo-field of `words_json`
  std::int64_t revision = 0;
  std::string writer_id;
  std::string value_tag;
  std::string payload_hash;
  std::string payload;
  std::optional<std::int64_t> edited_at_ms;
  bool republish = false;

  bool operator==(const LocalStateRecord&) const = default;
};
using LocalStateMap = std::unordered_map<std::string, LocalStateRecord>;

// --- Ciphertext archive and payload hashes ------------------------------------------------------
// Each rejects with RollbackDetected, before any statement, an empty required text or a payload whose
// hash is not `payload_hash`.

// Records the replica's hash, only while `e2ee_records` holds exactly `payload` for the record in that
// workspace (RollbackDetected otherwise; the stored hash row is left as it was).
ReplicaResult<void> replica_payload_hash_record(db_core::Connection& conn, std::string_view workspace_id,
                                                std::string_view record_id, std::string_view payload_hash,
                                                std::string_view payload);
// Makes a named ciphertext resolvable: the replica's hash row when the replica holds it, else an
// archive row (an existing one is kept).
ReplicaResult<void> replica_ciphertext_retain(db_core::Connection& conn, std::string_view workspace_id,
                                              std::string_view record_id, std::string_view payload_hash,
                                              std::string_view payload);
// Deletes the record's archive rows that the replica holds verbatim or that nothing names any more.
ReplicaResult<void> replica_archive_prune(db_core::Connection& conn, std::string_view workspace_id,
                                          std::string_view record_id);
// Rewrites the replica's payload from the record (`record_id`, `workspace_id`, `payload_hash`,
// `payload`) and records its hash; RollbackDetected when no replica row of that id and workspace
// holds it afterwards.
ReplicaResult<void> replica_record_payload_update(db_core::Connection& conn, const LocalStateRecord& record);

// --- Witness upload queue ------------------------------------------------------------------------
// Re-derives the record's `e2ee_witness_pending` entry: present exactly when its local state exists
// and is ahead of the witness row of the same workspace by (revision, writer_id, payload_hash).
ReplicaResult<void> witness_pending_enqueue(db_core::Connection& conn, std::string_view record_id);

// --- Local replica state -------------------------------------------------------------------------
// Retains the ciphertext, upserts the row (every listed column, `payload` left empty), refreshes the
// upload queue and prunes the archive, in that order; the first failure ends it.
ReplicaResult<void> replica_local_state_insert(db_core::Connection& conn, const LocalStateRecord& record);
// Every local-state record of one plain row, keyed by record id, payloads empty.
ReplicaResult<LocalStateMap> replica_local_state_select(db_core::Connection& conn, std::string_view workspace_id,
                                                        std::string_view table, std::string_view row_id);
// The same with each payload resolved (empty when neither replica nor archive holds it).
ReplicaResult<LocalStateMap> replica_local_state_select_with_payload(db_core::Connection& conn,
                                                                     std::string_view workspace_id,
                                                                     std::string_view table, std::string_view row_id);
// revision = MAX(revision, given), republish = 1; a record without a row changes nothing.
ReplicaResult<void> replica_local_state_bump_revision(db_core::Connection& conn, std::string_view record_id,
                                                      std::int64_t revision);
struct ReceivedRecordRef {
  std::string record_id;
  std::string workspace_id;
  std::string payload;
};
// True when every record is still stored in `e2ee_records` with that workspace and payload.
ReplicaResult<bool> replica_records_unchanged(db_core::Connection& conn, const std::vector<ReceivedRecordRef>& records);

// --- Writer id and apply guard -------------------------------------------------------------------
// This device's writer id: 32 lower-case hex digits of a random version-4 UUID, made and stored on
// first use. A stored value of another shape is replaced by a new one (with a warning in the log), so
// sealing never sees it. Call inside a write transaction.
ReplicaResult<std::string> replica_writer_id(db_core::Connection& conn);
// A new writer id (not stored); Crypto "cryptographic randomness is unavailable" when the random
// source fails.
ReplicaResult<std::string> replica_writer_id_generate();
// Guards the routed row while sync writes it: Cancelled (nothing written) for a workspace whose
// library connection is not active; an existing guard fails with the constraint error.
ReplicaResult<void> replica_apply_guard_insert(db_core::Connection& conn, std::string_view workspace_id,
                                               std::string_view table, std::string_view row_id);
ReplicaResult<void> replica_apply_guard_delete(db_core::Connection& conn, std::string_view workspace_id,
                                               std::string_view table, std::string_view row_id);
// The same with the row's route resolved by the caller.
ReplicaResult<void> replica_apply_guard_insert(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id);
ReplicaResult<void> replica_apply_guard_delete(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id);
// Removes every guard (only a SELECT when there is none).
ReplicaResult<void> replica_apply_guard_reset(db_core::Connection& conn);

// --- Dirty-row queue -----------------------------------------------------------------------------
// Queues the row as given (no routing): a new entry at generation 1, or generation + 1.
ReplicaResult<void> replica_dirty_upsert(db_core::Connection& conn, std::string_view workspace_id,
                                         std::string_view table, std::string_view row_id);
// The queued entry's edit time; none without an entry or with a time of 0 or below.
ReplicaResult<std::optional<std::int64_t>> replica_dirty_edit_time(db_core::Connection& conn,
                                                                   std::string_view workspace_id,
                                                                   std::string_view table, std::string_view row_id);

// --- Parked records ------------------------------------------------------------------------------
// The apply's reasons: a table or field this build does not know, a row over the apply's byte limit,
// a record under a key id the workspace's ring lacks, one that fails authentication or is not a
// readable envelope, and one that breaks the row's rules (names another row, `id` or `workspace_id`,
// or is a tombstone other than "$row").
enum class ParkReason : std::uint8_t { UnknownTable, UnknownField, TooLarge, UnavailableKey, Unopenable, Invalid };
// "unknown_table", "unknown_field", "too_large", "unavailable_key", "unopenable", "invalid".
std::string_view park_reason_text(ParkReason reason);
struct ParkedRecord {
  std::string record_id;
  std::string workspace_id;
  std::string table_name;  // empty for TooLarge
  std::string field_name;  // empty for TooLarge
  std::int64_t generation = 0;  // of the pending row when the apply read its page
  ParkReason reason = ParkReason::UnknownTable;
};
// Removes the pending row of the record while its generation is the one given (one indexed delete);
// true when it removed one.
ReplicaResult<bool> replica_pending_entry_consume(db_core::Connection& conn, std::string_view record_id,
                                                  std::int64_t generation);
// Parks the records (upsert, `created_at` kept) and removes their pending rows whose generation is
// still the one given; one insert, then one indexed delete per record. Runs in the caller's transaction.
ReplicaResult<void> replica_park_records(db_core::Connection& conn, const std::vector<ParkedRecord>& records);
// Puts every parked record back into `e2ee_replica_pending` (new row, or generation + 1) and empties
// the parked table, in its own BEGIN IMMEDIATE transaction: all or nothing. The number of pending
// rows written. Runs at every start after the migrations (a failure there is logged, not fatal).
std::expected<std::uint64_t, db_core::Error> replica_requeue_parked(db_core::Connection& conn);
// Puts the workspace's records parked as "unavailable_key" back into the queue, in one BEGIN IMMEDIATE
// transaction; for the key store to call when the workspace's ring gains a key. The number requeued.
std::expected<std::uint64_t, db_core::Error> replica_requeue_unavailable_key(db_core::Connection& conn,
                                                                             std::string_view workspace_id);

// --- Payload-hash backfill -----------------------------------------------------------------------
// Records the payload hash of every pending received record of the workspaces that lacks one, 64 per
// BEGIN IMMEDIATE transaction, yielding between batches. Opens its own transactions. Cancelled when
// the check turns true (the batch in progress is rolled back, earlier ones stay).
ReplicaResult<void> replica_pending_hash_backfill(db_core::Connection& conn, const std::set<std::string>& workspace_ids,
                                                  const CancelCheck& cancel, const CooperativeYield& yield = {});
// The same for the pending records among `record_ids` only (ids that are not pending, or whose
// replica row is in another workspace, are left alone): what a witness repair page compares, without
// a walk of the whole queue.
ReplicaResult<void> replica_pending_hash_backfill_of(db_core::Connection& conn,
                                                     const std::set<std::string>& workspace_ids,
                                                     const std::vector<std::string>& record_ids,
                                                     const CancelCheck& cancel, const CooperativeYield& yield = {});
// One batch of the same: the first 64 pending records lacking a hash, in the queue's order (the
// apply page runs it before reading its page, so the head of the queue has current hashes without a
// scan of the whole queue).
ReplicaResult<void> replica_pending_hash_backfill_page(db_core::Connection& conn,
                                                       const std::set<std::string>& workspace_ids,
                                                       const CancelCheck& cancel);

// --- Value tags --------------------------------------------------------------------------------
// Value tags of large text values (4 KiB and more), kept while one row is applied: its change check
// and its concurrent-edit test tag the same local value (a note body) under the same key.
class ValueTagCache {
 public:
  std::string tag(const e2ee::WorkspaceKey& key, std::string_view table, std::string_view row_id,
                  std::string_view field, bool deleted, const nlohmann::json& value);

 private:
  struct Entry {
    std::string key_id, table, row_id, field;
    bool deleted = false;
    nlohmann::json value;
    std::string tag;
  };
  std::vector<Entry> entries_;
};

// Whether some key of the ring (the current key first) gives `tag` for the value; false for an empty
// tag. With a cache, large values are tagged once per key.
bool replica_value_tag_matches(const e2ee::WorkspaceKeyRing& ring, std::string_view table, std::string_view row_id,
                               std::string_view field, bool deleted, const nlohmann::json& value, std::string_view tag,
                               ValueTagCache* cache = nullptr);

// --- Plain-table rows and fields for the apply step ----------------------------------------------
using ColumnSet = std::set<std::string, std::less<>>;
// The table's column names (PRAGMA table_info); InvalidTableOrField, with no query, for a table
// outside the replicated list; an empty set for a listed table the database lacks.
ReplicaResult<ColumnSet> replica_table_columns(db_core::Connection& conn, std::string_view table);
// Whether `column` is a column of the replicated `table` (the same column set, from a cached query).
ReplicaResult<bool> replica_column_known(db_core::Connection& conn, std::string_view table, std::string_view column);

// Row operations in the routed workspace under the routed row id. InvalidTableOrField for a table
// outside the replicated list. Create inserts only `id` and `workspace_id` and leaves an existing id
// (in any workspace) alone; delete removes the row outright.
// Each has a form that takes the row's route resolved once (`replica_library_route` of the records'
// workspace id), for a caller that runs several of them on one row; the workspace-id forms look the
// route up each time.
ReplicaResult<bool> replica_row_exists(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id);
ReplicaResult<bool> replica_row_exists(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id);
ReplicaResult<void> replica_row_create(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id);
ReplicaResult<void> replica_row_delete(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id);
ReplicaResult<void> replica_row_create(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id);
ReplicaResult<void> replica_row_delete(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id);

// One column of the routed row in replicated form, through `library_outbound_value`; none when the
// routed workspace has no such row, null for a NULL column. InvalidTableOrField for an unknown table
// or column. With `columns` (the table's set as replica_table_columns read it for the caller's page)
// the column is checked against that set instead of by a query; the same holds for the field read,
// the write and the local change check below.
ReplicaResult<std::optional<nlohmann::json>> replica_column_read(db_core::Connection& conn, std::string_view table,
                                                                 std::string_view workspace_id,
                                                                 std::string_view row_id, std::string_view column,
                                                                 const ColumnSet* columns = nullptr);
ReplicaResult<std::optional<nlohmann::json>> replica_column_read(db_core::Connection& conn, const LibraryRoute& route,
                                                                 std::string_view table, std::string_view row_id,
                                                                 std::string_view column,
                                                                 const ColumnSet* columns = nullptr);
// A replicated field: a column, or a chunk pseudo-field of `transcripts`.`words_json` ("words_json#n",
// "words_json#<index>") resolved from the column.
ReplicaResult<std::optional<nlohmann::json>> replica_field_read(db_core::Connection& conn, std::string_view table,
                                                                std::string_view workspace_id,
                                                                std::string_view row_id, std::string_view field,
                                                                const ColumnSet* columns = nullptr);
// Writes a received value into one column of the routed row, identity references translated to the
// library; InvalidRow when no row changed, UnsupportedValue for a value outside the encoding,
// InvalidTableOrField for an unknown table or column.
ReplicaResult<void> replica_column_write(db_core::Connection& conn, std::string_view table,
                                         std::string_view workspace_id, std::string_view row_id,
                                         std::string_view column, const nlohmann::json& value,
                                         const ColumnSet* columns = nullptr);
ReplicaResult<void> replica_column_write(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                         std::string_view row_id, std::string_view column, const nlohmann::json& value,
                                         const ColumnSet* columns = nullptr);

// Several fields of one routed row, read in one statement, in replicated form (as replica_field_read
// gives each): the columns the fields name, once each (a chunk pseudo-field's column is `words_json`).
struct ReplicaRowValues {
  std::map<std::string, nlohmann::json, std::less<>> columns;
  // The field's value as replica_field_read gives it; none for a field whose column was not read.
  std::optional<nlohmann::json> field(std::string_view table, std::string_view field) const;
};
// None when the routed workspace has no such row. Fields whose column `columns` lacks are not read.
ReplicaResult<std::optional<ReplicaRowValues>> replica_row_read(db_core::Connection& conn, const LibraryRoute& route,
                                                                std::string_view table, std::string_view row_id,
                                                                const std::set<std::string, std::less<>>& fields,
                                                                const ColumnSet& columns);
// The field names (other than "$row") the records of this row name.
std::set<std::string, std::less<>> replica_row_recorded_fields(const LocalStateMap& records,
                                                               std::string_view workspace_id, std::string_view table,
                                                               std::string_view row_id);

// Whether the row differs from what its local state records: each record of this row (workspace,
// table, row id) must reproduce its value tag under some key of the ring, "$row" from `exists`. A
// field this build cannot read (an unknown column) counts as changed. `exists` true without a "$row"
// record is changed.
ReplicaResult<bool> replica_row_changed_locally(db_core::Connection& conn, const e2ee::WorkspaceKeyRing& ring,
                                                const LocalStateMap& records, std::string_view workspace_id,
                                                std::string_view table, std::string_view row_id, bool exists,
                                                ValueTagCache* cache = nullptr, const ColumnSet* columns = nullptr);
// The same check against the row as read once (`replica_row_read` of the recorded fields; null when
// that read found no row): the same answer as reading each field on its own. Reads nothing.
bool replica_row_changed_from(const e2ee::WorkspaceKeyRing& ring, const LocalStateMap& records,
                              std::string_view workspace_id, std::string_view table, std::string_view row_id,
                              bool exists, const ReplicaRowValues* current, ValueTagCache* cache = nullptr);

}  // namespace db_app
