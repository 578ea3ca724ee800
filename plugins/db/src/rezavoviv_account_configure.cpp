#include "db-plugin/rezavoviv_account_configure.hpp"

#include <utility>

#include <base/log.hpp>
#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/projection.hpp>
#include <db-app/rezavoviv/recovery_store.hpp>
#include <db-app/rezavoviv/resync_start.hpp>
#include <db-app/table_specs.hpp>
#include <db-core/rezavoviv/ops/recovery.hpp>

#include "db-plugin/e2ee_full_resync.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"
#include "db-plugin/runtime/recovery.hpp"
#include "db-plugin/runtime/recovery_barrier.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

using Kind = RezavovivBindingError::Kind;
using Result = DbResult<RezavovivTokenConfigurationResult>;

DbPluginError cancelled_work() { return DbPluginError::io(db_sync::witness_cancelled_error().message); }

DbResult<void> check_cancel(const CancelSignal& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(cancelled_work());
  return {};
}

constexpr std::string_view kUninitialisedWitness =
    "E2EE freshness witness must be initialized from an existing trusted device";

DbPluginError key_required() { return DbPluginError(DbPluginError::E2eeRecoveryKeyRequired{}); }

DbResult<bool> classify_claim(std::expected<void, RezavovivBindingError> claimed) {
  if (claimed) return true;
  if (claimed.error().kind() == Kind::claim_cancelled)
    return std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
  if (claim_means_another_account(claimed.error())) return false;
  return std::unexpected(DbPluginError(std::move(claimed.error())));
}

// A cancelled projection step is the configuration's cancellation; other errors pass unchanged.
DbPluginError projection_error(RezavovivBindingError error) {
  if (error.kind() == Kind::projection_cancelled) return DbPluginError(DbPluginError::RezavovivConfigurationCancelled{});
  return DbPluginError(std::move(error));
}

async::Task<void> reset_runtime(const DbRuntime& runtime) { (void)co_await runtime.rezavoviv()->suspend(); }


struct Attempt {
  std::shared_ptr<DbRuntime> runtime;
  CancelSignal cancel;
  std::uint64_t generation = 0;
  RezavovivAccountConfiguration account;
  RezavovivRecoveryStart start_recovery;
  std::string workspace;  // W, the personal workspace
  std::optional<e2ee::WorkspaceKey> key;  // the service's current key of W
  RezavovivRuntimeConfig config;

  DbResult<void> check() const { return check_rezavoviv_configuration(*runtime, generation, cancel); }

  async::Task<void> start_runner(std::string pending) const {
    if (start_recovery) co_await start_recovery(std::move(pending), config);
  }
};

// The projection applied under the data access gate, its lost workspaces evicted first; the writable
// list rewritten in between. Whether a full resync is now required.
async::Task<DbResult<void>> apply_projection(const Attempt& attempt, bool filter_current) {
  const auto& runtime = attempt.runtime;
  const auto& projection = *attempt.account.projection;
  db_app::RezavovivWorkspaceChange change;
  {
    auto gate = co_await runtime->data_access_gate().write();
    if (auto current = attempt.check(); !current) co_return current;
    auto evicted = co_await runtime->db().run([&](db_core::Connection& conn) {
      return db_app::rezavoviv_projection_evict_lost(conn, projection, attempt.cancel);
    });
    if (!evicted) co_return std::unexpected(projection_error(std::move(evicted.error())));
    change = std::move(*evicted);
  }
  if (auto current = attempt.check(); !current) co_return current;
  auto listed = co_await runtime->db().run([&](db_core::Connection& conn) {
    return db_app::rezavoviv_writable_workspaces_replace(conn, projection.personal_workspace_id);
  });
  if (!listed) co_return std::unexpected(DbPluginError(std::move(listed.error())));
  if (auto current = attempt.check(); !current) co_return current;
  const bool full_resync = !change.gained.empty() || !change.lost.empty() || !filter_current;
  auto gate = co_await runtime->data_access_gate().write();
  if (auto current = attempt.check(); !current) co_return current;
  auto replaced = co_await runtime->db().run([&](db_core::Connection& conn) {
    return db_app::rezavoviv_projection_replace(conn, projection, attempt.cancel, full_resync);
  });
  if (!replaced) co_return std::unexpected(projection_error(std::move(replaced.error())));
  co_return DbResult<void>{};
}

// Without a projection nothing else names the workspaces this device may write: the recovery's write
// filter would then admit no row, its barrier record would never reach the server, and the runner would
// wait for its confirmation for ever. The account's own workspace is listed before any recovery begins.
async::Task<DbResult<void>> list_own_workspace_writable(const Attempt& attempt) {
  if (attempt.account.projection) co_return DbResult<void>{};
  auto listed = co_await attempt.runtime->db().run([&](db_core::Connection& conn) {
    return db_app::rezavoviv_writable_workspaces_replace(conn, attempt.workspace);
  });
  if (!listed) co_return std::unexpected(DbPluginError(std::move(listed.error())));
  co_return attempt.check();
}

// A full resync was requested now or earlier: its recovery state, the runtime connected, the first
// logout when the state is still at its first phase, then the runner.
async::Task<Result> pending_branch(const Attempt& attempt, std::string pending) {
  const auto& runtime = attempt.runtime;
  auto begun = co_await runtime->db().run([&](db_core::Connection& conn) {
    return db_app::rezavoviv_recovery_state_begin(conn, pending, attempt.account.account_user_id, attempt.workspace,
                                                  *attempt.key);
  });
  if (!begun) co_return std::unexpected(DbPluginError(std::move(begun.error())));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto reset = co_await runtime->rezavoviv()->suspend(); !reset)
    co_return std::unexpected(DbPluginError(std::move(reset.error())));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto connected = co_await runtime->rezavoviv()->configure_and_connect(attempt.config); !connected)
    co_return std::unexpected(DbPluginError(std::move(connected.error())));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  auto loaded = co_await runtime->db().run(
      [](db_core::Connection& conn) { return db_app::rezavoviv_recovery_state_load(conn); });
  if (!loaded) co_return std::unexpected(DbPluginError(std::move(loaded.error())));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto listed = co_await list_own_workspace_writable(attempt); !listed)
    co_return std::unexpected(std::move(listed.error()));
  if (*loaded && (*loaded)->generation == pending &&
      (*loaded)->phase == db_app::RezavovivRecoveryPhase::need_first_logout) {
    if (auto first = co_await rezavoviv_recovery_first_logout_check(RecoveryCancellation(attempt.cancel), runtime,
                                                                    attempt.config, pending);
        !first)
      co_return std::unexpected(std::move(first.error()));
    if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  }
  co_await attempt.start_runner(std::move(pending));
  co_return RezavovivTokenConfigurationResult::configured;
}

// No full resync pending: the runtime reconfigured, then started when its outbox fits the send limits;
// otherwise the oversized outbox is recovered before it reaches the server.
async::Task<Result> normal_branch(const Attempt& attempt) {
  const auto& runtime = attempt.runtime;
  auto report = co_await rezavoviv_runtime_reconfigure(runtime, attempt.cancel, attempt.config);
  if (!report) co_return std::unexpected(std::move(report.error()));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  if (report->fits) {
    if (auto started = co_await runtime->rezavoviv()->start_background(); !started)
      co_return std::unexpected(DbPluginError(std::move(started.error())));
    co_return RezavovivTokenConfigurationResult::configured;
  }
  base::log::warn(kRuntimeLog, "recovering an oversized RezavOviv outbox before it reaches the server",
                  {{"chunks", std::to_string(report->chunks)},
                   {"rows", std::to_string(report->rows)},
                   {"bytes", std::to_string(report->bytes)}});
  auto pending = co_await rezavoviv_outbox_recovery_begin(runtime->db(), RecoveryCancellation(attempt.cancel),
                                                          attempt.account.account_user_id, attempt.workspace,
                                                          attempt.key->clone());
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto listed = co_await list_own_workspace_writable(attempt); !listed)
    co_return std::unexpected(std::move(listed.error()));
  if (auto first = co_await rezavoviv_recovery_first_logout_check(RecoveryCancellation(attempt.cancel), runtime,
                                                                  attempt.config, *pending);
      !first)
    co_return std::unexpected(std::move(first.error()));
  if (auto current = attempt.check(); !current) co_return std::unexpected(std::move(current.error()));
  co_await attempt.start_runner(std::move(*pending));
  co_return RezavovivTokenConfigurationResult::configured;
}

}  // namespace

RezavovivRuntimeConfig rezavoviv_token_runtime_config(std::string connection_string, std::string token) {
  const auto tables = db_app::rezavoviv_table_specs();
  return {.connection_string = std::move(connection_string),
          .auth = rezavoviv::RezavovivToken{std::move(token)},
          .tables = {tables.begin(), tables.end()},
          .sync_interval_ms = 30'000,
          .wait_ms = 5'000,
          .max_retries = 3};
}

async::Task<DbResult<bool>> rezavoviv_account_claim(std::shared_ptr<DbRuntime> runtime, CancelSignal cancel,
                                                    std::string account_user_id) {
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  auto matches = co_await runtime->db().run(
      [&](db_core::Connection& conn) { return db_app::rezavoviv_binding_matches_account(conn, account_user_id); });
  if (matches && *matches) co_return true;
  if (!matches) {
    co_await reset_runtime(*runtime);
    co_return classify_claim(std::unexpected(std::move(matches.error())));
  }
  if (auto reset = co_await runtime->rezavoviv()->suspend(); !reset)
    co_return std::unexpected(DbPluginError(std::move(reset.error())));
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  // The claim rewrites the workspace columns: no statement command runs meanwhile.
  auto gate = co_await runtime->data_access_gate().write();
  auto claimed = co_await runtime->db().run([&](db_core::Connection& conn) {
    return db_app::rezavoviv_workspace_claim(conn, account_user_id, cancel);
  });
  co_return classify_claim(std::move(claimed));
}

async::Task<DbResult<RezavovivOutboxReport>> rezavoviv_runtime_reconfigure(std::shared_ptr<DbRuntime> runtime,
                                                                           CancelSignal cancel,
                                                                           RezavovivRuntimeConfig config) {
  auto steps = [&]() -> async::Task<DbResult<RezavovivOutboxReport>> {
    if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
    if (auto stopped = co_await runtime->rezavoviv()->stop(); !stopped)
      co_return std::unexpected(DbPluginError(std::move(stopped.error())));
    if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
    if (auto connected = co_await runtime->rezavoviv()->configure_and_connect(std::move(config)); !connected)
      co_return std::unexpected(DbPluginError(std::move(connected.error())));
    if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
    auto measured = co_await db_core::rezavoviv_ops::rezavoviv_locked_measure_pending_payload(runtime->db());
    if (!measured) co_return std::unexpected(locked_sync_error(measured.error()));
    if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
    // The recovery's own rule of a bounded payload: complete and within the limits.
    co_return RezavovivOutboxReport{.fits = measured->fits && measured->complete,
                                    .chunks = measured->chunks,
                                    .rows = measured->rows,
                                    .bytes = measured->bytes};
  };
  auto report = co_await steps();
  if (!report) co_await reset_runtime(*runtime);
  co_return report;
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> rezavoviv_account_configure(
    std::shared_ptr<DbRuntime> runtime, CancelSignal cancel, std::uint64_t generation,
    RezavovivAccountConfiguration account, RezavovivRecoveryStart start_recovery) {
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (!runtime->rezavoviv()->extension_loaded())
    co_return std::unexpected(DbPluginError(RezavovivRuntimeError(RezavovivRuntimeError::Kind::local_only)));
  if (const auto& projection = account.projection) {
    if (projection->account_user_id != account.account_user_id)
      co_return std::unexpected(DbPluginError(RezavovivBindingError(Kind::invalid_projection)));
    if (auto valid = db_app::validate_workspace_projection(*projection); !valid)
      co_return std::unexpected(DbPluginError(std::move(valid.error())));
  }
  Attempt attempt{.runtime = runtime,
                  .cancel = cancel,
                  .generation = generation,
                  .account = std::move(account),
                  .start_recovery = std::move(start_recovery)};
  const auto check = [&attempt]() -> DbResult<void> { return attempt.check(); };
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready)
    co_return std::unexpected(std::move(ready.error()));
  if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));

  const auto& account_id = attempt.account.account_user_id;
  attempt.workspace = attempt.account.projection ? attempt.account.projection->personal_workspace_id : account_id;
  if (attempt.workspace != account_id || !runtime->e2ee_sync()->e2ee_sync_workspace_known(attempt.workspace)) {
    co_await reset_runtime(*runtime);
    co_return std::unexpected(key_required());
  }

  auto claimed = co_await rezavoviv_account_claim(runtime, cancel, account_id);
  if (!claimed) co_return std::unexpected(std::move(claimed.error()));
  if (!*claimed) co_return RezavovivTokenConfigurationResult::account_mismatch;
  if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));

  if (attempt.account.projection) {
    if (auto reset = co_await runtime->rezavoviv()->suspend(); !reset)
      co_return std::unexpected(DbPluginError(std::move(reset.error())));
    if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
  }

  auto personal = db_sync::witness_endpoint_validate(attempt.account.witness, attempt.workspace);
  if (!personal) co_return std::unexpected(DbPluginError::io(std::move(personal.error().message)));
  auto rings = runtime->e2ee_sync()->e2ee_key_map();
  auto key = runtime->e2ee_sync()->e2ee_sync_workspace_lookup(attempt.workspace);
  if (!rings || !rings->contains(attempt.workspace) || !key) co_return std::unexpected(key_required());
  attempt.key = std::move(key);
  auto clients = witness_clients_for(*rings, *personal);
  if (!clients) co_return std::unexpected(std::move(clients.error()));
  auto resynced = co_await e2ee_full_resync(runtime, *clients, rings, cancel);
  if (!resynced && resynced.error().to_string() == kUninitialisedWitness) {
    // The account's first device: its pending local changes sealed, so that it starts the witness logs
    // from its own encrypted state; then the witnesses once more.
    auto sealed = co_await runtime->db().run([&](db_core::Connection& conn) {
      return db_app::replica_publish_all(conn, *rings, [cancel] { return cancel.is_cancelled(); });
    });
    if (!sealed) co_return std::unexpected(DbPluginError::io(sealed.error().to_string()));
    if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
    resynced = co_await e2ee_full_resync(runtime, *clients, rings, cancel);
  }
  if (!resynced)
    co_return std::unexpected(std::move(resynced.error()));
  if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
  runtime->e2ee_sync()->replica_set_configured(std::move(*clients));

  attempt.config = rezavoviv_token_runtime_config(attempt.account.connection_string, attempt.account.token);

  if (attempt.account.projection) {
    auto filter_current = co_await rezavoviv_write_filter_current(runtime->db(), attempt.workspace);
    if (!filter_current) co_return std::unexpected(std::move(filter_current.error()));
    if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
    if (auto applied = co_await apply_projection(attempt, *filter_current); !applied)
      co_return std::unexpected(std::move(applied.error()));
    if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
  }

  auto pending = co_await runtime->db().run(
      [](db_core::Connection& conn) { return db_app::rezavoviv_resync_pending_load(conn); });
  if (!pending) co_return std::unexpected(DbPluginError(std::move(pending.error())));
  if (auto current = check(); !current) co_return std::unexpected(std::move(current.error()));
  if (*pending) co_return co_await pending_branch(attempt, std::move(**pending));
  co_return co_await normal_branch(attempt);
}

}  // namespace db_plugin
