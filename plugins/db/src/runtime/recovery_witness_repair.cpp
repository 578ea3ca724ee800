#include "db-plugin/runtime/recovery_witness_repair.hpp"

#include <limits>
#include <set>
#include <string>

#include <base/log.hpp>
#include <db-app/e2ee/replica_apply.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/e2ee/witness.hpp>
#include <db-app/e2ee/witness_repair.hpp>
#include <db-sync/e2ee_sync/service.hpp>
#include <db-sync/witness/phases.hpp>

#include "db-plugin/runtime/recovery_barrier.hpp"

namespace db_plugin {

namespace {

using db_app::RezavovivRecoveryPhase;
using Outcome = RecoveryStepOutcome;

constexpr std::string_view kLogTarget = "db_plugin::recovery";
constexpr std::string_view kPhaseField = "witness_repair";
constexpr std::int64_t kPublishRows = 64;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

DbPluginError io(const db_app::ReplicaError& error) { return DbPluginError::io(error.to_string()); }
DbPluginError io(const db_sync::WitnessError& error) { return DbPluginError::io(error.to_string()); }

class WitnessRepairStep {
 public:
  WitnessRepairStep(const RecoveryStepContext& context, const e2ee::WorkspaceKey& key, db_sync::WitnessClient client)
      : context_(context),
        key_(key),
        client_(std::move(client)),
        service_(context.runtime->e2ee_sync()),
        db_(context.runtime->db()),
        progress_(context.witness_progress ? *context.witness_progress : own_progress_) {}

  async::Task<DbResult<Outcome>> run() {
    auto first = co_await rezavoviv_check_payload_bounds(db_, context_.run.cancelled);
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (*first == PayloadBoundsOutcome::Unconfirmed) co_return Outcome::waiting;
    if (*first == PayloadBoundsOutcome::Sent) co_return Outcome::advanced;
    if (cancelled()) co_return Outcome::stopped;

    const std::uint64_t generation = service_->rezavoviv_activity_generation();
    if (progress_.refreshed_activity_generation != generation) {
      auto received = co_await refresh();
      if (!received) co_return std::unexpected(std::move(received.error()));
      if (cancelled()) co_return Outcome::stopped;
      auto again = co_await publish_and_refresh();
      if (!again) co_return std::unexpected(std::move(again.error()));
      if (cancelled() || service_->rezavoviv_activity_generation() != generation) co_return Outcome::stopped;
      progress_.refreshed_activity_generation = generation;
      base::log::info(kLogTarget, "RezavOviv recovery refreshed encrypted witness",
                      {{"phase", kPhaseField}, {"received_events", saturating_add(*received, *again)}});
    }

    rings_ = service_->e2ee_key_map();
    auto applied = co_await apply_page();
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    const db_app::ReplicaApplyOutcome report = *applied;
    // A page that only consumed entries (the rows already hold the received values) moved the queue
    // on as much as one that applied fields: the next page follows at once, not after a wait.
    if (report.applied_fields > 0 || report.consumed_entries > 0) co_return Outcome::advanced;

    auto repaired = co_await repair_page();
    if (!repaired) co_return std::unexpected(std::move(repaired.error()));
    if (cancelled()) co_return Outcome::stopped;
    if (repaired->repaired > 0) {
      progress_.batch_count = saturating_add(progress_.batch_count, 1);
      progress_.repaired_records = saturating_add(progress_.repaired_records, repaired->repaired);
      if (recovery_repair_batch_reported(progress_.batch_count, repaired->more_pending))
        base::log::info(kLogTarget, "RezavOviv recovery repaired encrypted records",
                        {{"phase", kPhaseField},
                         {"batch", progress_.batch_count},
                         {"repaired_records", progress_.repaired_records},
                         {"remaining", repaired->more_pending}});
      co_return Outcome::advanced;
    }
    // A page that found its entries already agreeing with the witness settled them: with more queued,
    // the next page follows at once.
    if (repaired->more_pending && repaired->settled > 0) co_return Outcome::advanced;
    if (repaired->more_pending || report.incomplete_chunk_columns > 0 ||
        (report.remaining && report.skipped_local_changes == 0))
      co_return Outcome::waiting;

    if (auto settled = co_await refresh_and_ask_pending(); !settled || *settled != Outcome::advanced) co_return settled;

    auto published = co_await publish_page();
    if (!published) co_return std::unexpected(std::move(published.error()));
    if (cancelled()) co_return Outcome::stopped;
    if (*published > 0) {
      if (auto again = co_await publish_and_refresh(); !again) co_return std::unexpected(std::move(again.error()));
      co_return cancelled() ? Outcome::stopped : Outcome::advanced;
    }
    if (report.remaining) co_return Outcome::waiting;
    auto dirty = co_await dirty_any();
    if (!dirty) co_return std::unexpected(std::move(dirty.error()));
    if (*dirty) co_return Outcome::waiting;
    if (cancelled()) co_return Outcome::stopped;

    if (auto settled = co_await refresh_and_ask_pending(); !settled || *settled != Outcome::advanced) co_return settled;

    auto last = co_await rezavoviv_check_payload_bounds(db_, context_.run.cancelled);
    if (!last) co_return std::unexpected(std::move(last.error()));
    if (*last != PayloadBoundsOutcome::Confirmed) co_return Outcome::waiting;
    if (cancelled()) co_return Outcome::stopped;
    co_return co_await finish();
  }

 private:
  bool cancelled() const { return context_.run.stop_requested(); }
  db_app::CancelCheck cancel_check() const {
    return [flag = context_.run.cancelled] { return flag && flag->load(); };
  }

  async::Task<DbResult<std::uint64_t>> refresh() {
    auto received = co_await db_sync::witness_refresh_for_recovery(client_, db_, key_, context_.run.token);
    if (!received) co_return std::unexpected(io(received.error()));
    co_return *received;
  }
  async::Task<DbResult<std::uint64_t>> publish_and_refresh() {
    auto received = co_await db_sync::witness_publish_then_refresh(client_, db_, key_, context_.run.token);
    if (!received) co_return std::unexpected(io(received.error()));
    co_return *received;
  }

  // One apply page of witnessed versions; a flag set before or right after it fails the step with the
  // replica's cancelled text.
  async::Task<DbResult<db_app::ReplicaApplyOutcome>> apply_page() {
    if (cancelled()) co_return std::unexpected(io(db_app::replica_fail(db_app::ReplicaError::Kind::Cancelled).error()));
    const auto cooperative = service_->cooperative_context(context_.run.token);
    const auto apply = [&](db_core::Connection& conn) {
      return db_app::replica_apply_page(conn, *rings_, cooperative, true, db_app::kReplicaApplyRowGroups,
                                        db_app::kReplicaApplyBytes);
    };
    auto report = co_await db_.run(apply);
    if (!report) co_return std::unexpected(io(report.error()));
    db_sync::e2ee_parked_notice(report->parked_records);
    if (cancelled()) co_return std::unexpected(io(db_app::replica_fail(db_app::ReplicaError::Kind::Cancelled).error()));
    co_return *report;
  }

  async::Task<DbResult<db_app::WitnessRepairPageResult>> repair_page() {
    const auto cooperative = service_->cooperative_context(context_.run.token);
    const auto repair = [&](db_core::Connection& conn) {
      db_app::WitnessRepairRun run;
      return db_app::witness_repair_page(conn, *rings_, db_app::kWitnessRepairRowLimit,
                                         db_app::kWitnessRepairByteLimit, true, cooperative, &run);
    };
    auto page = co_await db_.run(repair);
    if (!page) co_return std::unexpected(io(page.error()));
    co_return *page;
  }

  // The refresh (its count dropped), then whether the witness still has a repair queued for the
  // snapshot's workspaces: Waiting when it has, Advanced to go on.
  async::Task<DbResult<Outcome>> refresh_and_ask_pending() {
    if (auto refreshed = co_await refresh(); !refreshed) co_return std::unexpected(std::move(refreshed.error()));
    if (cancelled()) co_return Outcome::stopped;
    std::set<std::string> workspaces;
    for (const auto& [id, ring] : *rings_) workspaces.insert(id);
    const auto ask = [&](db_core::Connection& conn) {
      return db_app::witness_repair_pending_any(conn, workspaces, true, cancel_check());
    };
    auto pending = co_await db_.run(ask);
    if (!pending) co_return std::unexpected(io(pending.error()));
    if (*pending) co_return Outcome::waiting;
    if (cancelled()) co_return Outcome::stopped;
    co_return Outcome::advanced;
  }

  // One page of dirty rows sealed; the rows it wrote.
  async::Task<DbResult<std::uint64_t>> publish_page() {
    std::uint64_t rows = 0;
    const auto publish = [&](db_core::Connection& conn) {
      return db_app::replica_publish_page(conn, kPublishRows, *rings_, cancel_check(), true, {}, &rows);
    };
    auto page = co_await db_.run(publish);
    if (!page) co_return std::unexpected(io(page.error()));
    co_return rows;
  }

  async::Task<DbResult<bool>> dirty_any() {
    const auto ask = [&](db_core::Connection& conn) { return db_app::replica_dirty_rows_pending(conn, *rings_); };
    auto dirty = co_await db_.run(ask);
    if (!dirty) co_return std::unexpected(io(dirty.error()));
    co_return *dirty;
  }

  async::Task<DbResult<Outcome>> finish() {
    auto moved = co_await recovery_transition(db_, context_.expected_generation, RezavovivRecoveryPhase::need_witness_repair,
                                              RezavovivRecoveryPhase::need_barrier_cleanup);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    base::log::info(kLogTarget, "RezavOviv recovery finished encrypted witness repair",
                    {{"phase", kPhaseField},
                     {"batches", progress_.batch_count},
                     {"repaired_records", progress_.repaired_records}});
    progress_.refreshed_activity_generation.reset();
    co_return Outcome::advanced;
  }

  const RecoveryStepContext& context_;
  const e2ee::WorkspaceKey& key_;
  db_sync::WitnessClient client_;
  std::shared_ptr<db_sync::E2eeSyncService> service_;
  db_core::Db db_;
  RecoveryWitnessProgress own_progress_;
  RecoveryWitnessProgress& progress_;
  db_sync::SharedKeyRings rings_;
};

}  // namespace

bool recovery_repair_batch_reported(std::uint64_t batch, bool more) { return batch == 1 || batch % 16 == 0 || !more; }

async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_witness_repair(const RecoveryStepContext& context,
                                                                             const db_app::RezavovivRecoveryState& state,
                                                                             const e2ee::WorkspaceKey& key) {
  auto client = context.runtime->e2ee_sync()->witness_client_lookup(state.workspace_id);
  if (!client) co_return std::unexpected(DbPluginError::io("E2EE freshness witness is not configured"));
  WitnessRepairStep step(context, key, std::move(*client));
  co_return co_await step.run();
}

}  // namespace db_plugin
