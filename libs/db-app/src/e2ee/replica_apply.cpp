// The apply page and the run: set-up (guard reset, payload-hash catch-up), the page's classification
// under the byte budget, the sorting pass that opens the taken records and groups them by row (parking
// what cannot be applied), then the row groups in key order, each in its own transaction.
#include "db-app/e2ee/replica_apply.hpp"

#include <e2ee/record.hpp>

#include "replica_apply_steps.hpp"
#include "statement_support.hpp"

namespace db_app {

namespace {

using apply::FieldMap;
using apply::PageContext;
using apply::RowGroup;
using apply::RowKey;
using apply::RowLoad;

#define BV_PAGE_TRY(expr)                                    \
  do {                                                       \
    if (auto bv_result = (expr); !bv_result)                 \
      return std::unexpected(std::move(bv_result.error()));  \
  } while (false)

class ApplyPage {
 public:
  ApplyPage(db_core::Connection& conn, const WorkspaceKeyRings& rings, const CooperativeContext& context,
            bool require_witness, std::uint64_t max_bytes)
      : page_{conn, rings, context, require_witness, max_bytes, outcome_, {}, {}, 0, {}} {
    for (const auto& [id, ring] : rings) workspaces_.insert(id);
  }

  ReplicaResult<ReplicaApplyOutcome> run(std::uint64_t max_row_groups, const CooperativeYield& yield) {
    BV_PAGE_TRY(page_.context.checkpoint());
    BV_PAGE_TRY(replica_apply_guard_reset(page_.conn));
    BV_PAGE_TRY(page_.context.checkpoint());
    // The head of the queue gets current payload hashes, which the page's flags read.
    BV_PAGE_TRY(replica_pending_hash_backfill_page(page_.conn, workspaces_, page_.context.cancel_check()));
    BV_PAGE_TRY(page_.context.checkpoint());
    auto pending = replica_pending_page(page_.conn, workspaces_);
    if (!pending) return std::unexpected(pending.error());
    BV_PAGE_TRY(page_.context.checkpoint());
    BV_PAGE_TRY(classify(*pending));
    BV_PAGE_TRY(consume_only());
    if (!taken_ids_.empty()) {
      BV_PAGE_TRY(sort_taken());
      BV_PAGE_TRY(consume_only());
    }
    auto parked = replica_park_in_transaction(page_.conn, park_, page_.context);
    if (!parked) return std::unexpected(parked.error());
    outcome_.parked_records += *parked;
    BV_PAGE_TRY(row_loop(max_row_groups, yield));
    BV_PAGE_TRY(page_.context.checkpoint());
    auto left = replica_pending_exists(page_.conn, workspaces_);
    if (!left) return std::unexpected(left.error());
    if (*left) outcome_.remaining = true;
    BV_PAGE_TRY(page_.context.checkpoint());
    return outcome_;
  }

 private:
  // The entries to consume without applying; the second call removes only those added since.
  ReplicaResult<void> consume_only() {
    auto removed = replica_consume_in_transaction(page_.conn, consume_only_, page_.context);
    if (!removed) return std::unexpected(removed.error());
    outcome_.consumed_entries += *removed;
    return {};
  }

  ReplicaResult<void> classify(const std::vector<ReplicaPendingRow>& pending) {
    std::uint64_t total = 0;
    for (const auto& row : pending) {
      BV_PAGE_TRY(page_.context.checkpoint());
      if (!row.changed) {
        consume_only_.push_back({row.id, row.generation});
        continue;
      }
      if (page_.require_witness && !row.witnessed) {
        ++outcome_.rejected_unwitnessed;
        consume_only_.push_back({row.id, row.generation});
        continue;
      }
      if (row.record_bytes < 0) return replica_fail(ReplicaError::Kind::InvalidRow);
      const auto bytes = static_cast<std::uint64_t>(row.record_bytes);
      if (bytes > page_.max_bytes) {
        park_.push_back({row.id, row.workspace_id, "", "", row.generation, ParkReason::TooLarge});
        continue;
      }
      total = total > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + bytes;
      if (total > page_.max_bytes && !taken_ids_.empty()) {
        outcome_.remaining = true;
        break;
      }
      page_.taken.emplace(row.id, row.generation);
      taken_ids_.push_back(row.id);
    }
    return {};
  }

  // Opens every taken record once: unwitnessed ones are consumed, the ones this build cannot apply
  // parked (with the reason), the rest grouped by row.
  ReplicaResult<void> sort_taken() {
    BV_PAGE_TRY(page_.context.checkpoint());
    auto loaded = apply::replica_select_with_witness(page_, taken_ids_);
    if (!loaded) return std::unexpected(loaded.error());
    BV_PAGE_TRY(page_.context.checkpoint());
    for (const auto& stored : *loaded) {
      BV_PAGE_TRY(page_.context.checkpoint());
      const auto ring = page_.rings.find(stored.workspace_id);
      const auto taken = page_.taken.find(stored.id);
      if (ring == page_.rings.end() || taken == page_.taken.end()) continue;
      const auto generation = taken->second;
      if (page_.require_witness && !stored.witnessed) {
        ++outcome_.rejected_unwitnessed;
        consume_only_.push_back({stored.id, generation});
        continue;
      }
      // Opened to learn its row and field; kept for the row's loader, which loads it again with the
      // rest of the row.
      auto record = apply::replica_open_record(ring->second, stored.workspace_id, stored.id, stored.payload);
      if (!record) {
        park_.push_back({stored.id, stored.workspace_id, "", "", generation, apply::park_reason_for(record.error())});
        continue;
      }
      BV_PAGE_TRY(page_.context.checkpoint());
      const ColumnSet* columns = nullptr;
      if (replica_is_replicated_table(record->table_name) && record->field_name != kReplicaRowField) {
        auto read = apply::page_columns(page_, record->table_name);
        if (!read) return std::unexpected(read.error());
        columns = *read;
      }
      if (auto reason = apply::replica_record_refused(columns, record->table_name, record->field_name, record->deleted,
                                                      record->value)) {
        park_.push_back({stored.id, stored.workspace_id, record->table_name, record->field_name, generation, *reason});
        continue;
      }
      auto& group = groups_[RowKey{stored.workspace_id, record->table_name, record->row_id}];
      group.keys.push_back({stored.id, generation});
      group.taken_fields.insert(record->field_name);
      if (record->field_name.find('#') != std::string::npos) group.extra_names.insert(record->field_name);
      page_.opened.insert_or_assign(stored.id, std::move(*record));
    }
    return {};
  }

  ReplicaResult<void> row_loop(std::uint64_t max_row_groups, const CooperativeYield& yield) {
    std::uint64_t started = 0;
    for (auto& [key, group] : groups_) {
      const auto n = started++;
      if (n >= max_row_groups) {
        outcome_.remaining = true;
        break;
      }
      group.key = key;
      BV_PAGE_TRY(page_.context.checkpoint());
      if (n > 0) {
        cooperative_yield(yield);
        BV_PAGE_TRY(page_.context.checkpoint());
      }
      const auto bytes_before = page_.loop_bytes;
      auto going = load_and_apply(group, n == 0, false);
      if (going && group.needs_complete_load) {
        // The row's transaction rolled back: it runs again on every stored record of the row.
        outcome_ = outcome_before_row_;
        page_.loop_bytes = bytes_before;
        group.needs_complete_load = false;
        going = load_and_apply(group, n == 0, true);
      }
      if (!going) return std::unexpected(going.error());
      if (!*going) break;
    }
    return {};
  }

  // Loads one row group and applies it; false when the page is full (the row stays queued).
  ReplicaResult<bool> load_and_apply(RowGroup& group, bool first_group, bool complete) {
    FieldMap fields;
    auto loaded = apply::replica_load_row(page_, group, first_group, fields, complete);
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded == RowLoad::parked) return true;
    if (*loaded == RowLoad::page_full) {
      outcome_.remaining = true;
      return false;
    }
    outcome_before_row_ = outcome_;
    BV_PAGE_TRY(apply::replica_apply_row(page_, group, std::move(fields)));
    return true;
  }

  ReplicaApplyOutcome outcome_;
  ReplicaApplyOutcome outcome_before_row_;  // after the row's load, before its transaction
  PageContext page_;
  std::set<std::string> workspaces_;
  std::vector<std::string> taken_ids_;
  std::vector<ReplicaPendingKey> consume_only_;
  std::vector<ParkedRecord> park_;
  std::map<RowKey, RowGroup> groups_;
};

}  // namespace

ReplicaResult<ReplicaApplyOutcome> replica_apply_page(db_core::Connection& conn, const WorkspaceKeyRings& rings,
                                                      const CooperativeContext& context, bool require_witness,
                                                      std::uint64_t max_row_groups, std::uint64_t max_bytes,
                                                      const CooperativeYield& yield) {
  if (max_bytes == 0 || max_row_groups == 0 || rings.empty()) return ReplicaApplyOutcome{};
  return ApplyPage(conn, rings, context, require_witness, max_bytes).run(max_row_groups, yield);
}

ReplicaResult<ReplicaApplyOutcome> replica_apply_run(db_core::Connection& conn, const WorkspaceKeyRings& rings,
                                                     const CooperativeContext& context,
                                                     const ReplicaRepairPage& repair_first,
                                                     const CooperativeYield& yield) {
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  ReplicaRepairStep repair;
  if (repair_first) {
    auto repaired = repair_first();
    if (!repaired) return std::unexpected(repaired.error());
    repair = *repaired;
  }
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  auto outcome = replica_apply_page(conn, rings, context, true, kReplicaApplyRowGroups, kReplicaApplyBytes, yield);
  if (!outcome) return outcome;
  outcome->repaired_witness_records = repair.repaired;
  outcome->remaining_witness_repairs = repair.more_pending;
  outcome->remaining = outcome->remaining || repair.more_pending;
  return outcome;
}

}  // namespace db_app
