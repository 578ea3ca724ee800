#include "db-sync/e2ee_sync/cycle_steps.hpp"

#include <mutex>

#include <base/log.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/recovery_store.hpp>

#include "db-sync/e2ee_sync/reconcile.hpp"
#include "db-sync/e2ee_sync/replica_service.hpp"
#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/refresh.hpp"

namespace db_sync {

namespace {

constexpr std::string_view kLogTarget = "db_sync::e2ee_sync";
constexpr std::int64_t kSealRowsPerCycle = 64;

WitnessError other(std::string text) { return {WitnessError::Kind::Other, std::move(text)}; }

// Whether the full-resync marker is there; a marker of any text counts.
async::Task<WitnessResult<bool>> full_resync_pending(db_core::Db db) {
  const auto load = [](db_core::Connection& conn) { return db_app::rezavoviv_resync_pending_load(conn); };
  auto read = co_await db.run(load);
  if (!read) co_return std::unexpected(other("failed to inspect RezavOviv full resync state: " + read.error().to_string()));
  co_return read->has_value();
}

bool receive_is_clean_snapshot(const std::optional<db_app::NetworkReceiveResult>& receive) {
  if (!receive || !receive->complete || receive->error) return false;
  return !receive->last_failure || receive->last_failure->is_null();
}

}  // namespace

#define RUN_CHECK_CANCELLED()                                                            \
  if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error())

async::Task<WitnessResult<PreSyncResult>> e2ee_pre_sync_encrypt(CancelSignal cancel, SharedKeyRings workspace_keys,
                                                                WitnessClients witness_clients, db_core::Db db,
                                                                std::shared_ptr<E2eeSyncService> service) {
  RUN_CHECK_CANCELLED();
  auto ids = witnessed_workspace_ids(*workspace_keys, witness_clients);
  if (!ids) co_return std::unexpected(ids.error());
  auto pending = co_await full_resync_pending(db);
  if (!pending) co_return std::unexpected(pending.error());
  RUN_CHECK_CANCELLED();
  PreSyncResult result;
  if (*pending) {
    base::log::debug(kLogTarget, "skipping outbound E2EE publication while RezavOviv hydrates a clean snapshot");
    result.outcome = BeforeSendOutcome::receive_only;
    co_return result;
  }

  const auto refresh = [&](const std::string& id) {
    return e2ee_witness_refresh(witness_clients.at(id), db, workspace_keys->at(id),
                                WitnessRefreshHydration::request_reconciliation(service), cancel);
  };
  for (const auto& id : *ids) {
    auto refreshed = co_await refresh(id);
    if (!refreshed && !witness_workspace_failed(result.failures, id, refreshed.error()))
      co_return std::unexpected(refreshed.error());
    RUN_CHECK_CANCELLED();
  }

  // Capturing lambdas are named before they are awaited on (g++ 12 destroys such a temporary twice).
  const auto seal = [&](db_core::Connection& conn) {
    return db_app::replica_publish_page(conn, kSealRowsPerCycle, *workspace_keys,
                                        [cancel] { return cancel.is_cancelled(); }, true);
  };
  auto sealed = co_await db.run(seal);
  if (!sealed) co_return std::unexpected(other("E2EE pre-sync encryption failed: " + sealed.error().to_string()));
  RUN_CHECK_CANCELLED();
  result.encrypted_fields = sealed->published_records;
  base::log::debug(kLogTarget, "prepared encrypted RezavOviv replica", {{"encrypted_fields", result.encrypted_fields}});

  for (const auto& id : *ids) {
    if (result.failures.contains(id)) continue;
    auto published = co_await witness_publish_batches(witness_clients.at(id), db, workspace_keys->at(id), cancel, false);
    if (!published) {
      if (!witness_workspace_failed(result.failures, id, published.error())) co_return std::unexpected(published.error());
      continue;
    }
    auto refreshed = co_await refresh(id);
    if (!refreshed && !witness_workspace_failed(result.failures, id, refreshed.error()))
      co_return std::unexpected(refreshed.error());
    RUN_CHECK_CANCELLED();
  }
  co_return result;
}

async::Task<WitnessResult<bool>> e2ee_post_sync_decrypt(CancelSignal cancel, SharedKeyRings workspace_keys,
                                                        WitnessClients witness_clients, db_core::Db db,
                                                        std::shared_ptr<E2eeSyncService> service,
                                                        std::optional<db_app::NetworkReceiveResult> receive,
                                                        WitnessWorkspaceFailures carried) {
  RUN_CHECK_CANCELLED();
  auto ids = witnessed_workspace_ids(*workspace_keys, witness_clients);
  if (!ids) co_return std::unexpected(ids.error());
  WitnessWorkspaceFailures failures = std::move(carried);
  for (const auto& id : *ids) {
    auto refreshed = co_await e2ee_witness_refresh(witness_clients.at(id), db, workspace_keys->at(id),
                                                   WitnessRefreshHydration::request_reconciliation(service), cancel);
    if (!refreshed && !witness_workspace_failed(failures, id, refreshed.error()))
      co_return std::unexpected(refreshed.error());
    RUN_CHECK_CANCELLED();
  }
  auto pending = co_await full_resync_pending(db);
  if (!pending) co_return std::unexpected(pending.error());
  RUN_CHECK_CANCELLED();
  // Repairs from the witness only trust a receive that brought the whole, clean snapshot.
  const bool snapshot_complete = !*pending && receive_is_clean_snapshot(receive);

  db_app::ReplicaApplyOutcome outcome;
  const auto target = service->requested_epoch();
  if (target > service->reconciled_epoch()) {
    auto passed = co_await replica_reconcile_pass(db, workspace_keys, service->cooperative_context(cancel),
                                                  snapshot_complete);
    if (!passed) co_return std::unexpected(other("E2EE post-sync decryption failed: " + passed.error().to_string()));
    outcome = *passed;
    RUN_CHECK_CANCELLED();
    if (outcome.remaining || !snapshot_complete) service->request_reconciliation();
    service->raise_reconciled_epoch(target);
  }
  e2ee_parked_notice(outcome.parked_records);
  base::log::debug(kLogTarget, "applied encrypted RezavOviv replica",
                   {{"applied_fields", outcome.applied_fields},
                    {"skipped_local_changes", outcome.skipped_local_changes},
                    {"rejected_rollbacks", outcome.rejected_rollbacks},
                    {"rejected_unwitnessed", outcome.rejected_unwitnessed},
                    {"parked_records", outcome.parked_records},
                    {"snapshot_complete", snapshot_complete}});

  bool follow_up = outcome.remaining || service->requested_epoch() > service->reconciled_epoch();
  if (!follow_up) {
    const auto probe = [&](db_core::Connection& conn) {
      return db_app::replica_dirty_rows_pending(conn, *workspace_keys);
    };
    auto dirty = co_await db.run(probe);
    if (!dirty)
      co_return std::unexpected(other("failed to inspect pending E2EE replica changes: " + dirty.error().to_string()));
    follow_up = *dirty;
  }
  RUN_CHECK_CANCELLED();
  if (!failures.empty()) co_return std::unexpected(failures.error());
  co_return follow_up;
}

#undef RUN_CHECK_CANCELLED

namespace {

// The pre-sync run's skipped workspaces, waiting for the post-sync run of the same cycle.
struct CarriedFailures {
  std::mutex mutex;
  WitnessWorkspaceFailures failures;

  void put(WitnessWorkspaceFailures value) {
    std::lock_guard lock(mutex);
    failures = std::move(value);
  }
  WitnessWorkspaceFailures take() {
    std::lock_guard lock(mutex);
    return std::exchange(failures, {});
  }
};

async::Task<WitnessResult<BeforeSendOutcome>> pre_sync_if_held(std::weak_ptr<E2eeSyncService> service,
                                                               std::shared_ptr<CarriedFailures> carried,
                                                               ReplicaHookRun run) {
  auto held = service.lock();
  if (!held) co_return BeforeSendOutcome::proceed;
  auto result = co_await e2ee_pre_sync_encrypt(std::move(run.cancel), std::move(run.config.workspace_keys),
                                               std::move(run.config.witness_clients), std::move(run.db),
                                               std::move(held));
  if (!result) {
    carried->put({});
    co_return std::unexpected(std::move(result.error()));
  }
  carried->put(std::move(result->failures));
  co_return result->outcome;
}

async::Task<WitnessResult<AfterReceiveOutcome>> post_sync_if_held(std::weak_ptr<E2eeSyncService> service,
                                                                  std::shared_ptr<CarriedFailures> carried,
                                                                  ReplicaHookRun run,
                                                                  std::optional<db_app::NetworkReceiveResult> receive) {
  auto held = service.lock();
  if (!held) co_return AfterReceiveOutcome{};
  auto follow_up = co_await e2ee_post_sync_decrypt(std::move(run.cancel), std::move(run.config.workspace_keys),
                                                   std::move(run.config.witness_clients), std::move(run.db),
                                                   std::move(held), std::move(receive), carried->take());
  if (!follow_up) co_return std::unexpected(std::move(follow_up.error()));
  co_return AfterReceiveOutcome{.follow_up = *follow_up, .cancelled = false};
}

}  // namespace

E2eeCycleSteps e2ee_cycle_steps(std::weak_ptr<E2eeSyncService> service) {
  auto carried = std::make_shared<CarriedFailures>();
  return E2eeCycleSteps{
      .pre_sync = [service, carried](ReplicaHookRun run) { return pre_sync_if_held(service, carried, std::move(run)); },
      .post_sync =
          [service, carried](ReplicaHookRun run, std::optional<db_app::NetworkReceiveResult> receive) {
            return post_sync_if_held(service, carried, std::move(run), std::move(receive));
          },
  };
}

std::shared_ptr<E2eeReplicaHooks> e2ee_replica_hooks(std::shared_ptr<E2eeSyncService> service) {
  auto steps = e2ee_cycle_steps(service);
  return std::make_shared<E2eeReplicaHooks>(std::move(service), std::move(steps.pre_sync), std::move(steps.post_sync));
}

}  // namespace db_sync
