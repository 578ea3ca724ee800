#include "db-plugin/startup_sequence.hpp"

#include <base/log.hpp>

#include "db-plugin/legacy_import.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

// Publishes "database startup was interrupted" to the waiters when the sequence ends without a result
// (cancelled, or an exception escaped it).
class InterruptionGuard {
 public:
  explicit InterruptionGuard(std::shared_ptr<DbRuntime> runtime) : runtime_(std::move(runtime)) {}
  ~InterruptionGuard() { runtime_->startup().abandon_startup(); }
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;

 private:
  std::shared_ptr<DbRuntime> runtime_;
};

void set_phase(DbRuntime& runtime, StartupPhase phase) {
  runtime.startup().set_startup_status({phase, std::nullopt, std::nullopt});
}

// Configuring the RezavOviv runtime with the static configuration. This build has no RezavOviv runtime
// (local-only mode), so the configuration is refused as the runtime refuses it there.
std::expected<void, RezavovivRuntimeError> configure_rezavoviv_runtime(const RezavovivRuntimeConfig&) {
  return std::unexpected(RezavovivRuntimeError(RezavovivRuntimeError::Kind::unavailable_in_local_only_mode));
}

async::Task<DbResult<void>> apply_static_rezavoviv_config(std::shared_ptr<DbRuntime> runtime,
                                                          RezavovivRuntimeConfig config) {
  set_phase(*runtime, StartupPhase::configuring_rezavoviv);
  auto query = [](db_core::Connection& conn) { return legacy_migration_ready(conn); };
  auto ready = co_await runtime->db().run(query);
  if (!ready) co_return std::unexpected(DbPluginError(std::move(ready.error())));
  if (!*ready) {
    base::log::warn(kRuntimeLog, "startup RezavOviv configuration skipped until legacy migration is ready");
    co_return DbResult<void>{};
  }
  auto configured = configure_rezavoviv_runtime(config);
  if (!configured) {
    const auto text = configured.error().to_string();
    base::log::warn(kRuntimeLog, "failed to configure startup rezavoviv", {{"error", text}});
    // Kept for the status report, so that sync being off is not silent.
    runtime->record_configuration_outcome("configure", std::unexpected(text));
  }
  co_return DbResult<void>{};
}

async::Task<DbResult<void>> run_steps(std::shared_ptr<DbRuntime> runtime,
                                      std::optional<RezavovivRuntimeConfig> rezavoviv_config, LegacyRoots legacy_roots) {
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return ready;

  auto query = [](db_core::Connection& conn) { return legacy_import_needed(conn); };
  auto needed = co_await runtime->db().run(query);
  if (!needed) co_return std::unexpected(DbPluginError(std::move(needed.error())));
  if (*needed) {
    set_phase(*runtime, StartupPhase::importing_legacy_data);
  }
  if (auto imported = co_await startup_legacy_import(runtime, legacy_roots); !imported) co_return imported;

  if (rezavoviv_config) co_return co_await apply_static_rezavoviv_config(runtime, std::move(*rezavoviv_config));
  co_return DbResult<void>{};
}

}  // namespace

async::Task<void> run_startup_sequence(std::shared_ptr<DbRuntime> runtime,
                                       std::optional<RezavovivRuntimeConfig> rezavoviv_config,
                                       LegacyRoots legacy_roots) {
  InterruptionGuard guard(runtime);
  set_phase(*runtime, StartupPhase::preparing_database);
  auto outcome = co_await run_steps(runtime, std::move(rezavoviv_config), std::move(legacy_roots));
  if (outcome) {
    runtime->startup().finish_startup({});
  } else {
    runtime->startup().finish_startup(std::unexpected(outcome.error().to_string()));
  }
}

}  // namespace db_plugin
