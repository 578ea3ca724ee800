#pragma once
// Publishing local edits: the rows the schema's triggers queued in `e2ee_dirty_rows` become sealed
// records of `e2ee_records`, one record per changed field plus the row marker "$row" (and, for a
// transcript whose words are kept in chunks, one record per chunk of 256 words and the count
// "words_json#n"). Each row is planned outside any transaction and written in a BEGIN IMMEDIATE
// transaction of its own that first re-validates the plan (queue generation, local and witnessed
// versions) and removes the queue entry only while its generation is unchanged.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-app/e2ee/replica_error.hpp"
#include "db-app/e2ee/replica_storage.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The key rings of the workspaces this device publishes, by workspace id (kept in byte order, the order
// the page binds them in).
using WorkspaceKeyRings = std::map<std::string, e2ee::WorkspaceKeyRing, std::less<>>;

struct ReplicaDirtyRow {
  std::string workspace_id;
  std::string table_name;
  std::string row_id;
  std::int64_t generation = 0;
  std::int64_t dirtied_at_ms = 0;
  bool operator==(const ReplicaDirtyRow&) const = default;
};
struct ReplicaDirtyCursor {
  std::string workspace_id;
  std::string table_name;
  std::string row_id;
};
struct ReplicaDirtyPage {
  std::vector<ReplicaDirtyRow> rows;
  bool has_more = false;
};
struct WitnessedVersion {
  std::int64_t revision = 0;
  std::string writer_id;
  std::string payload_hash;
  bool operator==(const WitnessedVersion&) const = default;
};

// --- The queue and what the write re-validates ---------------------------------------------------
// Queued rows of the workspaces in `keys`, in key order strictly after `cursor`, at most `limit`: rows
// of the nine always-published tables or of rows already published, without the transcripts a capture
// marker holds back when `hold_back_transcripts`.
ReplicaResult<std::vector<ReplicaDirtyRow>> replica_dirty_page(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                                               const std::optional<ReplicaDirtyCursor>& cursor,
                                                               std::int64_t limit, bool hold_back_transcripts);
// The same with `has_more` (asks for one row more); an empty page without a statement for limit < 1.
ReplicaResult<ReplicaDirtyPage> replica_next_dirty_page(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                                        const std::optional<ReplicaDirtyCursor>& cursor,
                                                        std::int64_t limit, bool hold_back_transcripts);
ReplicaResult<std::unordered_map<std::string, WitnessedVersion>> replica_witness_versions(
    db_core::Connection& conn, std::string_view workspace_id, const std::vector<std::string>& record_ids);
// Whether a valid capture lifecycle marker ("capture_lifecycle_pending:<session id>" in
// `app_settings`) names the transcript.
ReplicaResult<bool> replica_transcript_held_by_capture(db_core::Connection& conn, std::string_view transcript_id);

// --- Planning ------------------------------------------------------------------------------------
// One sealed field ready to be written, with the versions the write re-validates.
struct ProtectedRecord : LocalStateRecord {
  std::optional<std::string> previous_payload_hash;  // the local record's hash when planned
  std::optional<WitnessedVersion> witnessed;          // the witness's version when planned
};
struct RowPublication {
  ReplicaDirtyRow row;
  std::vector<ProtectedRecord> records;  // "$row" first, then the fields in column order
  std::vector<std::string> replaced_fields;  // plain fields now published as chunks
};
// Milliseconds since the Unix epoch (0 before it).
std::int64_t replica_now_ms();
// Seals one field under the ring's current key unless its tag is unchanged (none then), at revision
// max(local, witnessed) + 1; `republish` forces it and keeps the local edit time.
ReplicaResult<std::optional<ProtectedRecord>> replica_protect_field(
    const e2ee::WorkspaceKeyRing& ring, const LocalStateMap& local_state, std::string_view workspace_id,
    std::string_view table, std::string_view row_id, std::string_view field, std::string_view writer_id,
    const std::optional<WitnessedVersion>& witnessed, bool force, bool deleted, std::optional<std::int64_t> edited_at_ms,
    nlohmann::json value);
// Plans one queued row; none when the row is deferred (a live transcript whose words have no local
// record yet). Reads only; Cancelled at its cancel points; yields after every field. A local chunk
// record at index 1,048,576 or beyond is not planned (one warning per record).
ReplicaResult<std::optional<RowPublication>> replica_plan_row(db_core::Connection& conn,
                                                              const e2ee::WorkspaceKeyRing& ring,
                                                              std::string_view writer_id, const ReplicaDirtyRow& row,
                                                              const CancelCheck& cancel,
                                                              const CooperativeYield& yield = {});

// --- Publishing ----------------------------------------------------------------------------------
struct PublishPageResult {
  std::uint64_t published_records = 0;
  std::uint64_t deferred_rows = 0;
  bool has_more = false;
  bool operator==(const PublishPageResult&) const = default;
};
// Publishes at most min(limit, 64) planned rows. Rows committed before an error stay committed. The
// flag seen between rows ends the call with success and `has_more`; seen inside a row's planning or
// write it fails with Cancelled after rolling the open transaction back.
// `written_rows`, when given, receives the number of rows the page wrote.
ReplicaResult<PublishPageResult> replica_publish_page(db_core::Connection& conn, std::int64_t limit,
                                                      const WorkspaceKeyRings& keys, const CancelCheck& cancel,
                                                      bool hold_back_transcripts, const CooperativeYield& yield = {},
                                                      std::uint64_t* written_rows = nullptr);
// Called after each page with the rows written and the records sealed so far.
using PublishProgress = std::function<void(std::uint64_t rows, std::uint64_t records)>;
// Pages of 64 until nothing is left, a page only deferred rows, or the flag is set.
ReplicaResult<void> replica_publish_all(db_core::Connection& conn, const WorkspaceKeyRings& keys,
                                        const CancelCheck& cancel, const CooperativeYield& yield = {},
                                        const PublishProgress& progress = {});
// The queued rows of the workspaces of `keys` (what a publication of everything has to write, before
// transcripts held back by a capture).
ReplicaResult<std::uint64_t> replica_dirty_rows_count(db_core::Connection& conn, const WorkspaceKeyRings& keys);
// The versions of the workspaces of `keys` waiting in the witness upload queue.
ReplicaResult<std::uint64_t> witness_pending_count(db_core::Connection& conn, const WorkspaceKeyRings& keys);
// Whether any queued row waits (transcripts held by a capture do not count).
ReplicaResult<bool> replica_dirty_rows_pending(db_core::Connection& conn, const WorkspaceKeyRings& keys);

}  // namespace db_app
