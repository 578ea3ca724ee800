#include "db-plugin/rezavoviv_commands.hpp"

#include <chrono>

#include <json/write.hpp>
#include <tracing/redaction.hpp>

#include "async/clock.hpp"
#include "db-app/e2ee/replica_encrypt.hpp"
#include "db-app/rezavoviv/recovery_store.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_records.hpp"

namespace db_plugin {
namespace {

constexpr auto kStatusPoolWait = std::chrono::milliseconds(10);
constexpr std::string_view kPendingInspectionFailed = "failed to inspect pending E2EE replica changes: ";

std::expected<void, std::string> as_outcome(const DbResult<void>& result) {
  if (result) return {};
  return std::unexpected(result.error().to_string());
}

async::Task<DbResult<void>> configure_body(std::shared_ptr<DbRuntime> runtime, std::string config_json) {
  auto control = co_await acquire_rezavoviv_control(runtime);
  if (!control) co_return std::unexpected(std::move(control.error()));
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready) co_return ready;
  auto config = read_rezavoviv_runtime_config(config_json);
  if (!config) co_return std::unexpected(DbPluginError::io(std::move(config.error())));
  auto stored = co_await runtime->rezavoviv()->configure(std::move(*config));
  if (!stored) co_return std::unexpected(DbPluginError(std::move(stored.error())));
  co_return DbResult<void>{};
}

async::Task<DbResult<void>> start_body(std::shared_ptr<DbRuntime> runtime) {
  auto control = co_await acquire_rezavoviv_control(runtime);
  if (!control) co_return std::unexpected(std::move(control.error()));
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready) co_return ready;
  const auto& service = runtime->e2ee_sync();
  service->request_reconciliation();
  if (service->replica_is_active()) {
    service->request_replica_sync();
    co_return DbResult<void>{};
  }
  auto started = co_await runtime->rezavoviv()->start();
  if (!started) co_return std::unexpected(DbPluginError(std::move(started.error())));
  co_return DbResult<void>{};
}

db_sync::SharedKeyRings configured_workspaces(const DbRuntime& runtime) {
  auto keys = runtime.e2ee_sync()->e2ee_key_map();
  return keys && !keys->empty() ? keys : nullptr;
}

// The replica loop's record in the status's shape: no RezavOviv runtime is in use.
async::Task<DbResult<nlohmann::json>> replica_status(std::shared_ptr<DbRuntime> runtime) {
  bool pending = false;
  if (auto keys = configured_workspaces(*runtime)) {
    // Named before the await: g++ 12 destroys a capturing lambda temporary inside a co_await expression
    // twice, which here released the key rings once too often.
    auto count_dirty = [keys](db_core::Connection& conn) -> DbResult<std::uint64_t> {
      auto count = db_app::replica_dirty_rows_count(conn, *keys);
      if (!count) return std::unexpected(DbPluginError::io(std::string(kPendingInspectionFailed) + count.error().to_string()));
      return *count;
    };
    auto counted = co_await runtime->db().run(std::move(count_dirty));
    if (!counted) co_return std::unexpected(std::move(counted.error()));
    pending = *counted > 0;
  }
  const auto& service = runtime->e2ee_sync();
  const auto loop = service->replica_status_snapshot();
  nlohmann::json out = nlohmann::json::object();
  out["rezavoviv_enabled"] = true;
  out["extension_loaded"] = runtime->db().sync_extension_enabled();
  out["configured"] = true;
  out["running"] = true;
  out["network_initialized"] = true;
  out["last_sync"] = nullptr;
  out["last_sync_at_ms"] = loop.last_success_at_ms ? nlohmann::json(*loop.last_success_at_ms) : nlohmann::json(nullptr);
  out["has_unsent_changes"] = pending || loop.running || loop.has_pending_work;
  out["last_error"] =
      loop.last_error ? nlohmann::json(tracing::redact_text(*loop.last_error)) : nlohmann::json(nullptr);
  out["last_error_kind"] = loop.consecutive_failures > 0 ? nlohmann::json("transient") : nlohmann::json(nullptr);
  out["consecutive_failures"] = loop.consecutive_failures;
  out["activity_log"] = nlohmann::json::array();
  out["recovery_pending"] = false;
  out["recovery_delayed"] = false;
  out["recovery_phase"] = nullptr;
  out["recovery_error"] = nullptr;
  co_return out;
}

struct DatabaseFindings {
  bool pending = false;
  std::optional<db_app::RezavovivRecoveryState> recovery;
};

}  // namespace

async::Task<DbResult<void>> configure_rezavoviv(std::shared_ptr<DbRuntime> runtime, std::string config_json) {
  auto outcome = co_await configure_body(runtime, std::move(config_json));
  runtime->record_configuration_outcome("configure", as_outcome(outcome));
  co_return outcome;
}

async::Task<DbResult<void>> start_rezavoviv(std::shared_ptr<DbRuntime> runtime) {
  auto outcome = co_await start_body(runtime);
  runtime->record_configuration_outcome("start", as_outcome(outcome));
  co_return outcome;
}

async::Task<DbResult<nlohmann::json>> sync_rezavoviv_now(std::shared_ptr<DbRuntime> runtime) {
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready)
    co_return std::unexpected(std::move(ready.error()));
  if (runtime->e2ee_sync()->replica_is_active()) {
    runtime->e2ee_sync()->request_replica_sync();
    co_return nlohmann::json::object();
  }
  auto result = co_await runtime->rezavoviv()->sync_now();
  if (!result) co_return std::unexpected(DbPluginError(std::move(result.error())));
  co_return json::to_value(*result);
}

async::Task<DbResult<nlohmann::json>> get_rezavoviv_status(std::shared_ptr<DbRuntime> runtime) {
  const auto& service = runtime->e2ee_sync();
  const bool activity = service->rezavoviv_activity_active();
  const bool capture = service->rezavoviv_activity_named("capture");
  nlohmann::json out;
  if (service->replica_is_active()) {
    auto replica = co_await replica_status(runtime);
    if (!replica) co_return replica;
    out = std::move(*replica);
  } else {
    auto status = co_await runtime->rezavoviv()->runtime_status();
    if (!status) co_return std::unexpected(DbPluginError(std::move(status.error())));
    out = write_rezavoviv_status(*status);
    if (!out.is_object()) co_return std::unexpected(DbPluginError::io("RezavOviv status did not serialize to an object"));
  }
  out["configuration_error"] = runtime->configuration_error_value();
  out["activity_paused"] = activity;
  out["deferred_for_capture"] = capture;
  if (service->replica_is_active()) co_return out;
  if (activity) {
    // The database is not read while an activity runs.
    out["recovery_pending"] = false;
    out["recovery_delayed"] = false;
    out["recovery_phase"] = nullptr;
    out["recovery_error"] = nullptr;
    co_return out;
  }
  auto conn = co_await async::timeout(kStatusPoolWait, runtime->db().acquire());
  if (!conn || !*conn) co_return out;
  auto keys = configured_workspaces(*runtime);
  // Named before the await (g++ 12 and capturing lambda temporaries in a co_await expression).
  auto inspect = [keys](db_core::Connection& c) -> DbResult<DatabaseFindings> {
    DatabaseFindings findings;
    if (keys) {
      auto pending = db_app::replica_dirty_rows_pending(c, *keys);
      if (!pending)
        return std::unexpected(DbPluginError::io(std::string(kPendingInspectionFailed) + pending.error().to_string()));
      findings.pending = *pending;
    }
    auto recovery = db_app::rezavoviv_recovery_state_load(c);
    if (!recovery) return std::unexpected(DbPluginError(std::move(recovery.error())));
    findings.recovery = std::move(*recovery);
    return findings;
  };
  auto found = co_await (*conn)->run(std::move(inspect));
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (found->pending) out["has_unsent_changes"] = true;
  out["recovery_pending"] = found->recovery.has_value();
  out["recovery_delayed"] = false;
  out["recovery_phase"] = found->recovery ? recovery_phase_name(found->recovery->phase) : nlohmann::json(nullptr);
  out["recovery_error"] = nullptr;
  if (found->recovery) {
    // The recovery task's own account of the stored run: failing, or no progress for a minute.
    const auto& progress = *runtime->recovery_progress();
    const auto& generation = found->recovery->generation;
    out["recovery_delayed"] = progress.delayed(generation, async::Clock::global().now());
    if (auto error = progress.error_for(generation)) out["recovery_error"] = tracing::redact_text(*error);
  }
  co_return out;
}

}  // namespace db_plugin
