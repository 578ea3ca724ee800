// The witness repair page and the restore of witnessed records.
#include "db-app/e2ee/witness_repair.hpp"

#include <optional>
#include <set>
#include <type_traits>

#include <base/log.hpp>
#include <base/saturating.hpp>

#include "db-app/e2ee/replica_storage.hpp"
#include "db-app/e2ee/witness.hpp"
#include "db-app/e2ee/witness_check.hpp"
#include "statement_support.hpp"

namespace db_app {

using detail::db_fail;
using detail::execute_bound;
using detail::placeholders;
using detail::prepare_bound;
using detail::rollback_cancelled;

namespace {

constexpr std::string_view kLogTarget = "db_app::witness";

// The witnessed payload of a witness row: the replica's while it holds it (same workspace, recorded
// hash equal to the witnessed one), else the archived copy; NULL when neither has it. The statements
// join `replica` on the record id in any workspace.
constexpr std::string_view kWitnessedPayload =
    "CASE WHEN replica.workspace_id = witness.workspace_id "
    "AND replica_hash.payload_hash = witness.payload_hash "
    "THEN replica.payload ELSE archive.payload END";
constexpr std::string_view kHashAndArchiveJoins =
    " LEFT JOIN e2ee_replica_payload_hashes AS replica_hash"
    " ON replica_hash.record_id = replica.id AND replica_hash.workspace_id = replica.workspace_id"
    " LEFT JOIN e2ee_ciphertext_archive AS archive"
    " ON archive.workspace_id = witness.workspace_id AND archive.record_id = witness.record_id"
    " AND archive.payload_hash = witness.payload_hash";

std::set<std::string> workspace_set(const WorkspaceKeyRings& rings) {
  std::set<std::string> ids;  // iterates in ascending byte order, the order statements bind
  for (const auto& [id, ring] : rings) ids.insert(id);
  return ids;
}

std::string page_selection_sql(std::size_t workspaces) {
  return "WITH page AS MATERIALIZED (SELECT pending.workspace_id, pending.record_id, pending.generation "
         "FROM e2ee_witness_repair_pending AS pending "
         "INDEXED BY idx_e2ee_witness_repair_pending_workspace_record "
         "WHERE pending.workspace_id IN (" +
         placeholders(workspaces) +
         ") ORDER BY pending.workspace_id, pending.record_id LIMIT ?) "
         "SELECT page.workspace_id, page.record_id, page.generation, "
         "COALESCE(LENGTH(CAST(witness.workspace_id AS BLOB)) + LENGTH(CAST(witness.record_id AS BLOB)) + "
         "LENGTH(CAST(" + std::string(kWitnessedPayload) + " AS BLOB)) + ?, 0) AS record_bytes, "
         "witness.record_id IS NOT NULL AND ("
         "(replica.id IS NULL AND ?) OR (replica.id IS NOT NULL AND ("
         "replica.workspace_id != witness.workspace_id OR ("
         "(replica_hash.record_id IS NULL OR replica_hash.payload_hash != witness.payload_hash) "
         "AND NOT EXISTS (SELECT 1 FROM e2ee_local_state AS local "
         "WHERE local.record_id = replica.id AND local.workspace_id = replica.workspace_id "
         "AND local.payload_hash = replica_hash.payload_hash "
         "AND (local.revision > witness.revision "
         "OR (local.revision = witness.revision AND local.writer_id > witness.writer_id) "
         "OR (local.revision = witness.revision AND local.writer_id = witness.writer_id "
         "AND local.payload_hash > witness.payload_hash))))))) AS needs_repair, " +
         std::string(kWitnessedPayload) +
         " IS NOT NULL AS payload_resolved "
         "FROM page LEFT JOIN e2ee_witness_records AS witness "
         "ON witness.workspace_id = page.workspace_id AND witness.record_id = page.record_id "
         "LEFT JOIN e2ee_records AS replica ON replica.id = page.record_id" +
         std::string(kHashAndArchiveJoins) + " ORDER BY page.workspace_id, page.record_id";
}

// The record ids of the entries the page selection reads (the first 128 of the queue in its order).
ReplicaResult<std::vector<std::string>> page_entry_ids(db_core::Connection& conn,
                                                       const std::set<std::string>& workspaces) {
  auto stmt = conn.prepare_cached(
      "SELECT record_id FROM e2ee_witness_repair_pending INDEXED BY idx_e2ee_witness_repair_pending_workspace_record "
      "WHERE workspace_id IN (" +
      placeholders(workspaces.size()) + ") ORDER BY workspace_id, record_id LIMIT ?");
  if (!stmt) return db_fail(stmt);
  int index = 0;
  for (const auto& id : workspaces)
    if (auto r = stmt->bind_text(++index, id); !r) return db_fail(r);
  if (auto r = stmt->bind_int64(++index, kWitnessRepairPageEntries); !r) return db_fail(r);
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    ids.push_back(stmt->column_text(0));
  }
  return ids;
}

struct PageRow {
  std::string workspace_id;
  std::string record_id;
  std::int64_t generation = 0;
  std::int64_t record_bytes = 0;
  bool needs_repair = false;
  bool payload_resolved = false;
};

ReplicaResult<std::vector<PageRow>> select_page(db_core::Connection& conn, const std::set<std::string>& workspaces,
                                                bool restore_missing_records) {
  auto stmt = conn.prepare_cached(page_selection_sql(workspaces.size()));
  if (!stmt) return db_fail(stmt);
  int index = 0;
  for (const auto& id : workspaces)
    if (auto r = stmt->bind_text(++index, id); !r) return db_fail(r);
  for (std::int64_t value : {kWitnessRepairPageEntries, kWitnessRepairRecordOverhead,
                             static_cast<std::int64_t>(restore_missing_records)})
    if (auto r = stmt->bind_int64(++index, value); !r) return db_fail(r);
  std::vector<PageRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2), stmt->column_int64(3),
                    stmt->column_int64(4) != 0, stmt->column_int64(5) != 0});
  }
  return rows;
}

struct RepairTarget {
  std::string workspace_id;
  std::string record_id;
  std::int64_t generation = 0;
};

// The witnessed versions of the targets, in target order; a target whose payload went missing since
// the selection comes back without one.
ReplicaResult<std::vector<std::optional<WitnessRepairRecord>>> load_targets(db_core::Connection& conn,
                                                                            const std::vector<RepairTarget>& targets) {
  const std::string sql =
      "WITH wanted(workspace_id, record_id, generation) AS (VALUES " + placeholders(targets.size(), "(?, ?, ?)") +
      ") SELECT witness.workspace_id, witness.record_id, witness.revision, witness.writer_id, "
      "witness.payload_hash, " + std::string(kWitnessedPayload) +
      " AS payload, witness.sequence, wanted.generation "
      "FROM wanted INNER JOIN e2ee_witness_records AS witness "
      "ON witness.workspace_id = wanted.workspace_id AND witness.record_id = wanted.record_id "
      "LEFT JOIN e2ee_records AS replica ON replica.id = witness.record_id" +
      std::string(kHashAndArchiveJoins) + " ORDER BY witness.workspace_id, witness.record_id";
  auto stmt = conn.prepare(sql);
  if (!stmt) return db_fail(stmt);
  int index = 0;
  for (const auto& target : targets) {
    if (auto r = stmt->bind_text(++index, target.workspace_id); !r) return db_fail(r);
    if (auto r = stmt->bind_text(++index, target.record_id); !r) return db_fail(r);
    if (auto r = stmt->bind_int64(++index, target.generation); !r) return db_fail(r);
  }
  std::vector<std::optional<WitnessRepairRecord>> loaded;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    const std::size_t i = loaded.size();
    // Row i must be target i: the witness row may have been deleted or moved since the selection.
    if (i >= targets.size() || stmt->column_text(0) != targets[i].workspace_id ||
        stmt->column_text(1) != targets[i].record_id || stmt->column_int64(7) != targets[i].generation)
      return replica_fail(ReplicaError::Kind::InvalidRow);
    if (stmt->column_type(5) == db_core::ValueType::null) {
      loaded.emplace_back();
      continue;
    }
    loaded.push_back(WitnessRepairRecord{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2),
                                         stmt->column_text(3), stmt->column_text(4), stmt->column_text(5),
                                         stmt->column_int64(6), stmt->column_int64(7)});
  }
  if (loaded.size() != targets.size()) return replica_fail(ReplicaError::Kind::InvalidRow);
  return loaded;
}

// The queue's answer for the workspaces, the context's checkpoints around it.
ReplicaResult<bool> pending_any(db_core::Connection& conn, const std::set<std::string>& workspaces,
                                bool restore_missing_records, const CooperativeContext& context) {
  return witness_repair_pending_any(conn, workspaces, restore_missing_records, context.cancel_check());
}

// Runs `body` in a BEGIN IMMEDIATE transaction with a checkpoint before and after BEGIN; a failure of
// the body abandons the transaction. The body's own result once committed.
template <class Body>
std::invoke_result_t<Body&> in_write_transaction(db_core::Connection& conn, const CooperativeContext& context, Body&& body) {
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
  if (auto r = context.checkpoint(); !r) return rollback_cancelled(conn);
  auto result = body();
  if (!result) {
    if (result.error().kind() == ReplicaError::Kind::Cancelled) return rollback_cancelled(conn);
    (void)conn.rollback();
    return result;
  }
  if (auto r = conn.commit(); !r) {
    (void)conn.rollback();
    return db_fail(r);
  }
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  return result;
}

// The witness row of the record as it stands now, payload resolved; none when it is gone or its
// payload is held nowhere any more.
ReplicaResult<std::optional<WitnessRepairRecord>> reread_witness(db_core::Connection& conn,
                                                                 const WitnessRepairRecord& record) {
  auto stmt = prepare_bound(conn,
                            "SELECT witness.revision, witness.writer_id, witness.payload_hash, " +
                                std::string(kWitnessedPayload) +
                                " AS payload, witness.sequence FROM e2ee_witness_records AS witness "
                                "LEFT JOIN e2ee_records AS replica ON replica.id = witness.record_id" +
                                std::string(kHashAndArchiveJoins) +
                                " WHERE witness.workspace_id = ? AND witness.record_id = ?",
                            record.workspace_id, record.record_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return db_fail(row);
  if (!*row || stmt->column_type(3) == db_core::ValueType::null) return std::optional<WitnessRepairRecord>();
  auto now = record;
  now.revision = stmt->column_int64(0);
  now.writer_id = stmt->column_text(1);
  now.payload_hash = stmt->column_text(2);
  now.payload = stmt->column_text(3);
  now.sequence = stmt->column_int64(4);
  return std::optional<WitnessRepairRecord>(std::move(now));
}

bool same_version(const WitnessRepairRecord& a, const WitnessRepairRecord& b) {
  return a.revision == b.revision && a.writer_id == b.writer_id && a.payload_hash == b.payload_hash &&
         a.payload == b.payload && a.sequence == b.sequence;
}

// One record's transaction body: whether its replica row was inserted or changed.
ReplicaResult<bool> restore_one(db_core::Connection& conn, const WitnessRepairRecord& record,
                                const CooperativeContext& context) {
  auto now = reread_witness(conn, record);
  if (!now) return std::unexpected(now.error());
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  if (!*now || !same_version(**now, record)) {
    // The witness moved after the page loaded it: leave the replica alone; a newer change keeps the
    // entry queued with its higher generation.
    if (auto r = witness_repair_consume(conn, {{record.record_id, record.generation}}); !r)
      return std::unexpected(r.error());
    return false;
  }
  auto written = execute_bound(conn,
                               "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?) "
                               "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                               "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                               "WHERE e2ee_records.workspace_id = excluded.workspace_id "
                               "AND e2ee_records.payload != excluded.payload",
                               record.record_id, record.workspace_id, record.payload);
  if (!written) return std::unexpected(written.error());
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  const bool changed = *written == 1;
  if (!changed) {
    // Nothing written: the replica holds the witnessed payload already, or keeps the record in another
    // workspace (never moved from here).
    auto stmt = prepare_bound(conn, "SELECT workspace_id, payload FROM e2ee_records WHERE id = ?", record.record_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    const bool holds = *row && stmt->column_text(0) == record.workspace_id && stmt->column_text(1) == record.payload;
    if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
    if (!holds) return replica_fail(ReplicaError::Kind::RollbackDetected);
  }
  // The write-back's triggers re-queued the record and cleared its hash: record the hash again and take
  // out the entry this write caused, whatever its generation.
  if (auto r = replica_payload_hash_record(conn, record.workspace_id, record.record_id, record.payload_hash,
                                           record.payload);
      !r)
    return std::unexpected(r.error());
  if (auto r = execute_bound(conn, "DELETE FROM e2ee_witness_repair_pending WHERE record_id = ?", record.record_id); !r)
    return std::unexpected(r.error());
  if (auto r = replica_archive_prune(conn, record.workspace_id, record.record_id); !r)
    return std::unexpected(r.error());
  return changed;
}

void warn_skipped(WitnessRepairRun& run, const WitnessRepairPageResult& result, std::string_view first_record) {
  if (run.warned || (result.skipped_too_large == 0 && result.skipped_unresolved == 0)) return;
  run.warned = true;
  base::log::warn(kLogTarget, "witness_repair_records_skipped",
                  {{"too_large", result.skipped_too_large},
                   {"unresolved", result.skipped_unresolved},
                   {"first_record_id", std::string(first_record)}});
}

}  // namespace

ReplicaResult<std::uint64_t> witness_records_restore(db_core::Connection& conn,
                                                     const std::vector<WitnessRepairRecord>& records,
                                                     const WorkspaceKeyRings& workspace_key_rings,
                                                     const CooperativeContext& context) {
  std::uint64_t repaired = 0;
  for (const auto& record : records) {
    if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
    const auto ring = workspace_key_rings.find(record.workspace_id);
    if (ring == workspace_key_rings.end()) return replica_fail(ReplicaError::Kind::InvalidRow);
    // Verified before the transaction: the write lock is not held while the ciphertext is opened.
    if (auto r = witness_payload_verify(ring->second, record.workspace_id, record.record_id, record.payload_hash,
                                        record.payload, record.revision, record.writer_id);
        !r)
      return std::unexpected(r.error());
    auto changed = in_write_transaction(conn, context, [&] { return restore_one(conn, record, context); });
    if (!changed) return std::unexpected(changed.error());
    if (*changed) ++repaired;
  }
  return repaired;
}

ReplicaResult<WitnessRepairPageResult> witness_repair_page(db_core::Connection& conn,
                                                           const WorkspaceKeyRings& workspace_key_rings,
                                                           std::int64_t row_limit, std::uint64_t byte_limit,
                                                           bool restore_missing_records,
                                                           const CooperativeContext& context, WitnessRepairRun* run) {
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  const auto workspaces = workspace_set(workspace_key_rings);
  WitnessRepairPageResult result;
  if (workspaces.empty() || row_limit <= 0 || byte_limit == 0) {
    auto any = pending_any(conn, workspaces, restore_missing_records, context);
    if (!any) return std::unexpected(any.error());
    result.more_pending = *any;
    return result;
  }
  // The selection compares the recorded payload hashes of its own entries' replica rows: only those
  // are brought up to date, so the work of a page stays bounded however long the apply queue is.
  auto entries = page_entry_ids(conn, workspaces);
  if (!entries) return std::unexpected(entries.error());
  if (auto r = replica_pending_hash_backfill_of(conn, workspaces, *entries, context.cancel_check()); !r)
    return std::unexpected(r.error());
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  auto rows = select_page(conn, workspaces, restore_missing_records);
  if (!rows) return std::unexpected(rows.error());
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());

  // Classification in statement order. A target over the byte limit by itself, or whose witnessed
  // payload is held nowhere, is skipped and stays queued; the walk stops at the first target that
  // passes the row limit or would take the total over the byte limit.
  std::vector<RepairEntry> settled;
  std::vector<RepairTarget> targets;
  std::uint64_t total = 0;
  bool stopped = false;
  std::string first_skipped;
  auto skip = [&](std::uint64_t& counter, const PageRow& row) {
    ++counter;
    if (first_skipped.empty()) first_skipped = row.record_id;
  };
  for (const auto& row : *rows) {
    if (!row.needs_repair) {
      settled.push_back({row.record_id, row.generation});
      continue;
    }
    if (static_cast<std::int64_t>(targets.size()) >= row_limit) {
      stopped = true;
      break;
    }
    if (row.record_bytes < 0) return replica_fail(ReplicaError::Kind::InvalidRow);
    const auto bytes = static_cast<std::uint64_t>(row.record_bytes);
    if (!row.payload_resolved) {
      skip(result.skipped_unresolved, row);
      continue;
    }
    if (bytes > byte_limit) {
      skip(result.skipped_too_large, row);
      continue;
    }
    const auto next_total = base::saturating_add(total, bytes);
    if (next_total > byte_limit) {
      stopped = true;
      break;
    }
    total = next_total;
    targets.push_back({row.workspace_id, row.record_id, row.generation});
  }

  if (!settled.empty()) {
    auto removed = in_write_transaction(conn, context, [&] { return witness_repair_consume(conn, settled); });
    if (!removed) return std::unexpected(removed.error());
    result.settled = *removed;
  }

  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  std::vector<WitnessRepairRecord> loaded;
  if (!targets.empty()) {
    auto versions = load_targets(conn, targets);
    if (!versions) return std::unexpected(versions.error());
    if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < versions->size(); ++i) {
      if ((*versions)[i])
        loaded.push_back(std::move(*(*versions)[i]));
      else  // its payload went missing since the selection
        skip(result.skipped_unresolved, PageRow{.record_id = targets[i].record_id});
    }
  }
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  auto repaired = witness_records_restore(conn, loaded, workspace_key_rings, context);
  if (!repaired) return std::unexpected(repaired.error());
  result.repaired = *repaired;
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());

  WitnessRepairRun call_run;
  warn_skipped(run ? *run : call_run, result, first_skipped);
  auto any = pending_any(conn, workspaces, restore_missing_records, context);
  if (!any) return std::unexpected(any.error());
  // Skipped entries stay queued, so the queue's answer alone would send a caller that repeats pages
  // round for ever: with skips, more work remains only where this page made progress and the walk did
  // not see the whole queue (it stopped at a limit or read a full page of entries).
  const bool skipped = result.skipped_too_large + result.skipped_unresolved > 0;
  const bool progress = !settled.empty() || !targets.empty();
  const bool saw_whole_queue = !stopped && static_cast<std::int64_t>(rows->size()) < kWitnessRepairPageEntries;
  result.more_pending = *any && (!skipped || (progress && !saw_whole_queue));
  return result;
}

}  // namespace db_app
