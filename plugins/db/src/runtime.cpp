#include "db-plugin/runtime.hpp"

#include <base/log.hpp>

#include <tracing/redaction.hpp>

#include "db-app/runner.hpp"
#include "db-app/session_ops.hpp"
#include "db-sync/e2ee_sync/cycle_steps.hpp"
#include "db-sync/e2ee_sync/hooks.hpp"
#include "db-sync/e2ee_sync/replica_loop.hpp"
#include "db-sync/e2ee_sync/replica_service.hpp"
#include "db-sync/witness_watch.hpp"
#include "rezavoviv-runtime/extension_network.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

constexpr auto kNudgeInterval = std::chrono::seconds(10);

async::Task<std::expected<std::monostate, DbPluginError>> apply_migrations(std::shared_ptr<DbRuntime> runtime) {
  db_app::ProgressReceiver progress = [runtime](const db_app::ProgressReport& report) {
    runtime->startup().report_migration_progress(report);
  };
  auto migrated = co_await db_app::migrate_app_database(runtime->db(), std::move(progress));
  if (!migrated) co_return std::unexpected(DbPluginError(std::move(migrated.error())));
  co_return std::monostate{};
}

}  // namespace

namespace {

// The network a handle opened with the sync extension carries; none otherwise (local-only mode).
std::shared_ptr<rezavoviv_runtime::RezavovivNetwork> extension_network(
    const db_core::Db& db, std::shared_ptr<db_core::rezavoviv_ops::SyncMembers>& members) {
  auto network = rezavoviv_runtime::ExtensionNetwork::for_database(db);
  if (network) members = network->members();
  return network;
}

}  // namespace

DbRuntime::DbRuntime(db_core::Db db, std::shared_ptr<rezavoviv_runtime::RezavovivNetwork> network)
    : db_(std::move(db)) {
  std::shared_ptr<db_core::rezavoviv_ops::SyncMembers> members;
  if (!network) network = extension_network(db_, members);
  rezavoviv_ = rezavoviv_runtime::RezavovivRuntime::create({.network = std::move(network),
                                                            .changes = db_.change_notifier(),
                                                            .pool = db_,
                                                            .draw = {},
                                                            .members = std::move(members)});
  // The plugin's drains wait for the runtime's operation lock and interrupt its armed network statement.
  rezavoviv_locks_.operation_lock = rezavoviv_->members().outer_lock;
  rezavoviv_locks_.register_interrupt_handle(rezavoviv_->members().interrupt_handle);
  // The service's hooks with the cycle's pre-sync and post-sync steps (they pass through while the
  // replica is off).
  db_core::rezavoviv_ops::rezavoviv_runtime_set_hooks(rezavoviv_->members(), db_sync::e2ee_replica_hooks(e2ee_sync_));
}

DbRuntime::~DbRuntime() { db_core::rezavoviv_ops::rezavoviv_runtime_set_hooks(rezavoviv_->members(), nullptr); }

void DbRuntime::start_e2ee_sync_tasks(const std::optional<async::Executor>& fallback) {
  std::lock_guard lock(e2ee_tasks_mutex_);
  if (replica_sync_stop_) return;
  // The loop's passes hold the service weakly: the runtime owns it. A grown witness log while the
  // replica is not active asks the RezavOviv runtime for a cycle (nothing when its loop does not run).
  replica_sync_stop_.emplace(
      db_sync::start_e2ee_replica_sync(e2ee_sync_, db_sync::e2ee_replica_service_step(db_, e2ee_sync_), fallback));
  std::weak_ptr<rezavoviv_runtime::RezavovivRuntime> weak = rezavoviv_;
  auto request_cycle = [weak] {
    if (auto runtime = weak.lock()) db_core::rezavoviv_ops::rezavoviv_runtime_nudge(runtime->members());
  };
  witness_watch_stop_.emplace(db_sync::start_witness_watch(db_, e2ee_sync_, std::move(request_cycle), fallback));
}

void DbRuntime::attach_live_queries(std::shared_ptr<db_reactive::LiveQueryRuntime> live, RemoveSubscription remove) {
  live_queries_ = std::move(live);
  remove_subscription_ = std::move(remove);
}

std::optional<std::string> DbRuntime::last_configuration_error() const {
  std::lock_guard lock(configuration_error_mutex_);
  return configuration_error_;
}

nlohmann::json DbRuntime::configuration_error_value() const {
  std::lock_guard lock(configuration_error_mutex_);
  return configuration_error_ ? nlohmann::json(*configuration_error_) : nlohmann::json(nullptr);
}

void DbRuntime::record_configuration_outcome(std::string_view step, const std::expected<void, std::string>& outcome) {
  std::lock_guard lock(configuration_error_mutex_);
  if (!outcome) {
    const auto error = tracing::redact_text(outcome.error());
    base::log::warn(kRuntimeLog, "RezavOviv configuration failed", {{"step", step}, {"error", error}});
    configuration_error_ = std::string(step) + ": " + error;
  } else if (configuration_error_) {
    configuration_error_.reset();
    base::log::info(kRuntimeLog, "RezavOviv configuration recovered", {{"step", step}});
  }
}

bool DbRuntime::take_nudge_turn(async::TimePoint now) {
  std::lock_guard lock(nudge_mutex_);
  if (last_nudge_) {
    const auto elapsed = now > *last_nudge_ ? now - *last_nudge_ : async::Duration::zero();
    if (elapsed < kNudgeInterval) return false;
  }
  last_nudge_ = now;
  return true;
}

async::Task<DbResult<void>> db_runtime_ready(std::shared_ptr<DbRuntime> runtime) {
  if (runtime->schema_ready_.get() != nullptr) co_return DbResult<void>{};
  auto init = [runtime] { return apply_migrations(runtime); };
  auto ready = co_await runtime->schema_ready_.get_or_try_init(init);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  co_return DbResult<void>{};
}

async::Task<DbResult<std::vector<std::string>>> retained_session_ids(std::shared_ptr<DbRuntime> runtime,
                                                                    std::uint64_t deleted_after_ms) {
  auto gate = co_await runtime->data_access_gate().read();
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));
  auto query = [deleted_after_ms](db_core::Connection& conn) -> DbResult<std::vector<std::string>> {
    auto ids = db_app::retained_session_ids(conn, deleted_after_ms);
    if (!ids) return std::unexpected(DbPluginError(std::move(ids.error())));
    return std::move(*ids);
  };
  co_return co_await runtime->db().run(query);
}

}  // namespace db_plugin
