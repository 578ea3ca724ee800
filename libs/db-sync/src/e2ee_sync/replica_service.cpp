#include "db-sync/e2ee_sync/replica_service.hpp"

#include <algorithm>

#include <db-app/e2ee/replica_encrypt.hpp>

#include "db-sync/e2ee_sync/reconcile.hpp"
#include "db-sync/e2ee_sync/workspace_failures.hpp"
#include "db-sync/witness/phases.hpp"
#include "db-sync/witness/publication.hpp"
#include "db-sync/witness/refresh.hpp"

namespace db_sync {

namespace {

constexpr std::int64_t kSealRowsPerPass = 64;

WitnessError other(std::string text) { return {WitnessError::Kind::Other, std::move(text)}; }

}  // namespace

WitnessResult<std::vector<std::string>> witnessed_workspace_ids(const WorkspaceKeyRings& workspace_keys,
                                                                const WitnessClients& witness_clients) {
  const auto mismatch = [] { return std::unexpected(other("E2EE freshness witnesses do not match configured workspaces")); };
  if (workspace_keys.empty() || workspace_keys.size() != witness_clients.size()) return mismatch();
  std::vector<std::string> ids;
  for (const auto& [id, ring] : workspace_keys) {
    if (!witness_clients.contains(id)) return mismatch();
    ids.push_back(id);
  }
  // std::string compares bytes as unsigned characters (char_traits<char>), shorter prefixes first.
  std::ranges::sort(ids);
  return ids;
}

async::Task<WitnessResult<ReplicaPassOutcome>> e2ee_replica_service(CancelSignal cancel, WitnessClients witness_clients,
                                                                    SharedKeyRings workspace_keys, db_core::Db db,
                                                                    std::shared_ptr<E2eeSyncService> service) {
#define PASS_CHECK_CANCELLED()                                                            \
  if (auto checked = witness_check_cancelled(cancel); !checked) co_return std::unexpected(checked.error())
  PASS_CHECK_CANCELLED();
  if (witness_clients.empty()) co_return std::unexpected(other("E2EE replica service is not configured"));
  auto ids = witnessed_workspace_ids(*workspace_keys, witness_clients);
  if (!ids) co_return std::unexpected(ids.error());
  const auto context = service->cooperative_context(cancel);
  const auto hydrate = e2ee_witness_hydrate_step(db, workspace_keys, context);

  WitnessWorkspaceFailures failures;
  const auto workspace_failed = [&](const std::string& id, const WitnessError& error) {
    return witness_workspace_failed(failures, id, error);
  };
  for (const auto& id : *ids) {
    auto caught_up = co_await witness_sync_run(witness_clients.at(id), db, workspace_keys->at(id), hydrate, cancel);
    if (!caught_up && !workspace_failed(id, caught_up.error())) co_return std::unexpected(caught_up.error());
    PASS_CHECK_CANCELLED();
  }

  auto hydrated = co_await e2ee_witness_hydrate(db, workspace_keys, context);
  if (!hydrated) co_return std::unexpected(hydrated.error());
  if (hydrated->incomplete_chunk_columns > 0) co_return ReplicaPassOutcome::work_pending;

  auto sealed = co_await db.run([&](db_core::Connection& conn) {
    return db_app::replica_publish_page(conn, kSealRowsPerPass, *workspace_keys,
                                        [cancel] { return cancel.is_cancelled(); }, true);
  });
  if (!sealed) co_return std::unexpected(other("E2EE replica encryption failed: " + sealed.error().to_string()));
  PASS_CHECK_CANCELLED();

  for (const auto& id : *ids) {
    if (failures.contains(id)) continue;
    const auto& client = witness_clients.at(id);
    const auto& ring = workspace_keys->at(id);
    if (auto published = co_await witness_publish_batches(client, db, ring, cancel, false); !published) {
      if (!workspace_failed(id, published.error())) co_return std::unexpected(published.error());
      continue;
    }
    auto refreshed =
        co_await e2ee_witness_refresh(client, db, ring, WitnessRefreshHydration::request_reconciliation(service), cancel);
    if (!refreshed && !workspace_failed(id, refreshed.error())) co_return std::unexpected(refreshed.error());
    PASS_CHECK_CANCELLED();
  }

  const auto target = service->request_reconciliation();
  auto outcome = co_await replica_reconcile_pass(db, workspace_keys, context, true);
  if (!outcome) co_return std::unexpected(other("E2EE replica application failed: " + outcome.error().to_string()));
  PASS_CHECK_CANCELLED();
  e2ee_parked_notice(outcome->parked_records);
  if (outcome->remaining) service->request_reconciliation();
  service->raise_reconciled_epoch(target);

  bool more = outcome->remaining;
  if (!more) {
    const auto requested = service->requested_epoch();
    more = requested > service->reconciled_epoch();
  }
  if (!more) {
    auto dirty = co_await db.run([&](db_core::Connection& conn) {
      return db_app::replica_dirty_rows_pending(conn, *workspace_keys);
    });
    if (!dirty) co_return std::unexpected(other("failed to inspect pending E2EE replica changes: " + dirty.error().to_string()));
    more = *dirty;
  }
  PASS_CHECK_CANCELLED();
#undef PASS_CHECK_CANCELLED
  if (!failures.empty()) co_return std::unexpected(failures.error());
  if (outcome->incomplete_chunk_columns > 0) co_return ReplicaPassOutcome::work_pending;
  co_return more ? ReplicaPassOutcome::run_again : ReplicaPassOutcome::caught_up;
}

namespace {

// A pass for a service the loop still holds; a service already gone has nothing to reconcile.
async::Task<WitnessResult<ReplicaPassOutcome>> pass_if_held(db_core::Db db, std::weak_ptr<E2eeSyncService> service,
                                                            ReplicaConfigSnapshot config, CancelSignal cancel) {
  auto held = service.lock();
  if (!held) co_return ReplicaPassOutcome::caught_up;
  co_return co_await e2ee_replica_service(std::move(cancel), std::move(config.witness_clients),
                                          std::move(config.workspace_keys), std::move(db), std::move(held));
}

}  // namespace

ReplicaServiceStep e2ee_replica_service_step(db_core::Db db, std::weak_ptr<E2eeSyncService> service) {
  return [db, service](ReplicaConfigSnapshot config, CancelSignal cancel) {
    return pass_if_held(db, service, std::move(config), std::move(cancel));
  };
}

}  // namespace db_sync
