#include "db-plugin/startup_sequence.hpp"

#include <base/log.hpp>
#include <boost/asio/this_coro.hpp>
#include <tracing/redaction.hpp>

#include "async/clock.hpp"
#include "async/task.hpp"

#include "db-plugin/damaged_library_record.hpp"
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

// Writes are refused from now on and the file's identity is recorded: its log stays beside it.
void refuse_writes_to_damaged(DbRuntime& runtime, const std::string& path) {
  runtime.db().refuse_writes(kDamagedLibraryWriteRefusal);
  if (path.empty()) return;
  if (auto recorded = record_damaged_library(path); !recorded)
    base::log::error(kRuntimeLog, "the damaged library's identity was not recorded", {{"error", recorded.error()}});
}

void set_phase(DbRuntime& runtime, StartupPhase phase) {
  runtime.startup().set_startup_status({phase, std::nullopt, std::nullopt});
}

// The first start of the RezavOviv runtime after launch and its first pass, detached from the start-up
// result: a failure of either is a warning; nothing is retried here.
async::Task<void> start_rezavoviv_after_startup(std::shared_ptr<rezavoviv_runtime::RezavovivRuntime> rezavoviv) {
  auto started = co_await rezavoviv->start();
  if (!started) {
    base::log::warn(kRuntimeLog, "failed to start rezavoviv", {{"error", tracing::redact_text(started.error().to_string())}});
    co_return;
  }
  auto first = co_await rezavoviv->sync_now();
  if (!first)
    base::log::warn(kRuntimeLog, "initial rezavoviv failed", {{"error", tracing::redact_text(first.error().to_string())}});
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
  const auto& rezavoviv = runtime->rezavoviv();
  // Without the sync extension a static configuration could only be stored to no effect: it is refused
  // and kept as the configuration error, so that sync being off is not silent.
  auto configured = rezavoviv->rezavoviv_enabled()
                        ? co_await rezavoviv->configure(std::move(config))
                        : rezavoviv_runtime::RuntimeResult<void>(std::unexpected(
                              RezavovivRuntimeError(RezavovivRuntimeError::Kind::local_only)));
  if (!configured) {
    const auto text = tracing::redact_text(configured.error().to_string());
    base::log::warn(kRuntimeLog, "failed to configure startup rezavoviv", {{"error", text}});
    runtime->record_configuration_outcome("configure", std::unexpected(text));
    co_return DbResult<void>{};
  }
  async::spawn(co_await boost::asio::this_coro::executor, start_rezavoviv_after_startup(rezavoviv)).detach();
  co_return DbResult<void>{};
}

// The migrations through the readiness gate, tried again while the disk is full; a failure that stands
// for a problem of the file reports it (a damaged file's handle refuses writes from then on).
async::Task<DbResult<void>> ready_library(std::shared_ptr<DbRuntime> runtime, LibraryFile library) {
  for (bool waiting = false;;) {
    auto ready = co_await db_runtime_ready(runtime);
    if (ready) {
      runtime->startup().report_problem(std::nullopt);
      co_return ready;
    }
    const auto kind = library_problem_of(ready.error());
    if (!kind) co_return ready;
    const LibraryProblem problem{*kind, library.path};
    runtime->startup().report_problem(problem);
    if (*kind == LibraryProblemKind::disk_full) {
      if (!waiting)
        base::log::warn(kRuntimeLog, "the disk holding the library is full; waiting for free space",
                        {{"error", ready.error().to_string()}});
      waiting = true;
      co_await async::sleep(kFullDiskRetryWait);
      continue;
    }
    if (*kind == LibraryProblemKind::newer_version) co_return ready;
    refuse_writes_to_damaged(*runtime, library.path);
    base::log::error(kRuntimeLog, "the library is damaged", {{"error", ready.error().to_string()}});
    co_return std::unexpected(DbPluginError::io(*library_problem_sentence(problem)));
  }
}

async::Task<DbResult<void>> run_steps(std::shared_ptr<DbRuntime> runtime,
                                      std::optional<RezavovivRuntimeConfig> rezavoviv_config, LegacyRoots legacy_roots,
                                      LibraryFile library) {
  if (library.unopened) {
    const LibraryProblem problem = *library.unopened;
    runtime->startup().report_problem(problem);
    if (problem.kind != LibraryProblemKind::disk_full)
      co_return std::unexpected(DbPluginError::io(library_problem_sentence(problem).value_or(library.path)));
  }
  if (auto ready = co_await ready_library(runtime, library); !ready) co_return ready;

  auto query = [](db_core::Connection& conn) { return legacy_import_pending(conn); };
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

async::Task<void> check_library(std::shared_ptr<DbRuntime> runtime, std::string path) {
  auto query = [](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
    // One line of findings is enough to know.
    auto statement = conn.prepare("PRAGMA quick_check(1)");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(db_core::Error::row_not_found());
    return statement->column_text(0);
  };
  auto found = co_await runtime->db().run(query);
  const bool damaged = found ? *found != "ok" : db_core::storage_fault(found.error()) == db_core::StorageFault::damaged;
  if (!found && !damaged)
    base::log::warn(kRuntimeLog, "the library check could not run", {{"error", found.error().to_string()}});
  if (damaged) {
    refuse_writes_to_damaged(*runtime, path);
    runtime->startup().report_problem(LibraryProblem{LibraryProblemKind::damaged, std::move(path)});
    base::log::error(kRuntimeLog, "the library check found the library damaged",
                     {{"finding", found ? *found : found.error().to_string()}});
  }
  runtime->startup().finish_library_check();
}

async::Task<void> run_startup_sequence(std::shared_ptr<DbRuntime> runtime,
                                       std::optional<RezavovivRuntimeConfig> rezavoviv_config,
                                       LegacyRoots legacy_roots, LibraryFile library) {
  InterruptionGuard guard(runtime);
  runtime->startup().report_notices(library.notices);
  set_phase(*runtime, StartupPhase::preparing_database);
  auto outcome = co_await run_steps(runtime, std::move(rezavoviv_config), std::move(legacy_roots), library);
  if (outcome) {
    runtime->startup().finish_startup({});
    auto executor = co_await boost::asio::this_coro::executor;
    async::spawn(executor, check_library(runtime, std::move(library.path))).detach();
  } else {
    runtime->startup().finish_startup(std::unexpected(outcome.error().to_string()));
  }
}

}  // namespace db_plugin
