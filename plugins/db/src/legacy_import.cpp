#include "db-plugin/legacy_import.hpp"

#include <base/log.hpp>
#include <db-core/rows.hpp>

#include "db-plugin/startup_sequence.hpp"
#include "log_targets.hpp"

namespace db_plugin {
namespace {

using RunOutcome = std::expected<std::string, db_app::LegacyImportError>;

std::expected<StorageMigrationState, db_core::Error> decode_state(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  StorageMigrationState state;
  auto phase = read.text("phase");
  auto latest = read.text("latest_run_id");
  auto parity = read.integer("parity_verified");
  auto cutover = read.optional_text("cutover_at");
  auto rollback = read.optional_text("rollback_until");
  auto last_error = read.text("last_error");
  auto updated = read.text("updated_at");
  for (const auto* failed : {&phase, &latest, &last_error, &updated}) {
    if (!*failed) return std::unexpected(failed->error());
  }
  if (!parity) return std::unexpected(parity.error());
  if (!cutover) return std::unexpected(cutover.error());
  if (!rollback) return std::unexpected(rollback.error());
  return StorageMigrationState{*phase, *latest, *parity != 0, *cutover, *rollback, *last_error, *updated};
}

// The text and integer columns of a row, read by name, in the order given.
struct RowReader {
  db_core::ColumnReader read;
  std::optional<db_core::Error> error;
  std::string text(std::string_view name) {
    auto value = read.text(name);
    if (!value && !error) error = value.error();
    return value.value_or("");
  }
  std::int64_t integer(std::string_view name) {
    auto value = read.integer(name);
    if (!value && !error) error = value.error();
    return value.value_or(0);
  }
  std::optional<std::string> optional_text(std::string_view name) {
    auto value = read.optional_text(name);
    if (!value && !error) error = value.error();
    return value.value_or(std::nullopt);
  }
};

template <class T>
std::expected<T, db_core::Error> finished(RowReader& reader, T value) {
  if (reader.error) return std::unexpected(*reader.error);
  return value;
}

std::expected<LegacyImportRun, db_core::Error> decode_run(const db_core::Statement& row) {
  RowReader r{db_core::ColumnReader(row), std::nullopt};
  LegacyImportRun run{r.text("id"), r.integer("importer_version"), r.text("source_root"), r.integer("dry_run") != 0,
                      r.text("status"), r.integer("discovered_count"), r.integer("imported_count"),
                      r.integer("matched_count"), r.integer("skipped_count"), r.integer("conflict_count"),
                      r.integer("error_count"), r.text("started_at"), r.optional_text("completed_at"),
                      r.text("error")};
  return finished(r, std::move(run));
}

std::expected<LegacyImportItemReport, db_core::Error> decode_item(const db_core::Statement& row) {
  RowReader r{db_core::ColumnReader(row), std::nullopt};
  LegacyImportItemReport item{r.text("source_path"),         r.text("source_kind"),        r.text("source_sha256"),
                              r.text("status"),              r.integer("discovered_count"), r.integer("imported_count"),
                              r.integer("matched_count"),     r.integer("skipped_count"),   r.integer("conflict_count"),
                              r.text("error")};
  return finished(r, std::move(item));
}

std::expected<LegacyImportTargetReport, db_core::Error> decode_target(const db_core::Statement& row) {
  RowReader r{db_core::ColumnReader(row), std::nullopt};
  LegacyImportTargetReport target{r.text("source_path"), r.text("table_name"), r.text("target_id"), r.text("status"),
                                  r.text("error")};
  return finished(r, std::move(target));
}

// Every row of `sql` with the run id bound, decoded.
template <class T, class Decode>
std::expected<std::vector<T>, db_core::Error> rows_of_run(db_core::Connection& conn, std::string_view sql,
                                                          const std::string& run_id, Decode decode) {
  auto stmt = db_core::prepare_bound(conn, sql, {run_id});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return db_core::collect_rows<T>(std::move(*stmt), decode);
}

}  // namespace

const async::Mutex& legacy_import_lock() {
  static const async::Mutex lock;
  return lock;
}

std::expected<std::vector<LegacyImportItemReport>, db_core::Error> read_legacy_import_items(db_core::Connection& conn,
                                                                                          const std::string& run_id) {
  return rows_of_run<LegacyImportItemReport>(
      conn,
      "SELECT source_path, source_kind, source_sha256, status, discovered_count, imported_count, matched_count, "
      "skipped_count, conflict_count, error FROM migration_import_items WHERE run_id = ? ORDER BY source_path",
      run_id, decode_item);
}

std::expected<LegacyImportReport, db_core::Error> read_legacy_import_report(db_core::Connection& conn) {
  auto state_stmt = db_core::prepare_bound(
      conn,
      "SELECT phase, latest_run_id, parity_verified, cutover_at, rollback_until, last_error, updated_at "
      "FROM storage_migration_state WHERE id = 'legacy_v1'",
      {});
  if (!state_stmt) return std::unexpected(std::move(state_stmt.error()));
  auto state = db_core::first_row<StorageMigrationState>(std::move(*state_stmt), decode_state);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::unexpected(db_core::Error::row_not_found());
  LegacyImportReport report{std::move(**state), std::nullopt, {}, {}};
  const std::string id = report.state.latest_run_id;
  if (id.empty()) return report;

  // The run is optional: its items and targets are listed even when its row is gone.
  auto run = rows_of_run<LegacyImportRun>(
      conn,
      "SELECT id, importer_version, source_root, dry_run, status, discovered_count, imported_count, matched_count, "
      "skipped_count, conflict_count, error_count, started_at, completed_at, error FROM migration_import_runs "
      "WHERE id = ?",
      id, decode_run);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->empty()) report.latest_run = std::move(run->front());
  auto items = read_legacy_import_items(conn, id);
  if (!items) return std::unexpected(std::move(items.error()));
  report.items = std::move(*items);
  auto targets = rows_of_run<LegacyImportTargetReport>(
      conn,
      "SELECT source_path, table_name, target_id, status, error FROM migration_import_targets WHERE run_id = ? "
      "ORDER BY table_name, target_id, source_path",
      id, decode_target);
  if (!targets) return std::unexpected(std::move(targets.error()));
  report.targets = std::move(*targets);
  return report;
}

async::Task<RunOutcome> legacy_import_one_at_a_time(db_core::Db db, std::filesystem::path source_root, bool dry_run) {
  auto held = co_await legacy_import_lock().lock();
  auto conn = co_await db.acquire();
  if (!conn) co_return std::unexpected(db_app::LegacyImportError{db_app::LegacyImportError::Kind::database,
                                                                  conn.error().to_string()});
  // The run keeps this connection for its whole length; its reads of files run on its thread too.
  auto run = [&](db_core::Connection& c) -> std::expected<RunOutcome, db_core::Error> {
    return db_app::legacy_import_run(c, source_root, dry_run);
  };
  auto outcome = co_await conn->run(std::move(run));
  if (!outcome) co_return std::unexpected(db_app::LegacyImportError{db_app::LegacyImportError::Kind::database,
                                                                     outcome.error().to_string()});
  co_return std::move(*outcome);
}

async::Task<DbResult<std::string>> run_legacy_import(std::shared_ptr<DbRuntime> runtime, bool dry_run) {
  auto gate = co_await runtime->data_access_gate().read();
  auto root = co_await runtime->db().run(
      [](db_core::Connection& conn) -> std::expected<std::optional<std::string>, db_core::Error> {
        auto stmt = db_core::prepare_bound(conn,
                                           "SELECT source_root FROM migration_import_runs WHERE dry_run = 0 AND "
                                           "source_root <> '' ORDER BY started_at DESC LIMIT 1",
                                           {});
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return db_core::first_row<std::string>(std::move(*stmt), [](const db_core::Statement& row) {
          return db_core::ColumnReader(row).text("source_root");
        });
      });
  if (!root) co_return std::unexpected(DbPluginError(std::move(root.error())));
  if (!*root) co_return std::unexpected(DbPluginError::io("no legacy import source has been recorded"));
  auto run = co_await legacy_import_one_at_a_time(runtime->db(), std::filesystem::path(**root), dry_run);
  if (!run) co_return std::unexpected(DbPluginError::io(std::move(run.error().message)));
  co_return std::move(*run);
}

async::Task<DbResult<void>> startup_legacy_import(std::shared_ptr<DbRuntime> runtime, const LegacyRoots& roots) {
  auto needed = co_await runtime->db().run([](db_core::Connection& conn) { return legacy_import_pending(conn); });
  if (!needed) co_return std::unexpected(DbPluginError(std::move(needed.error())));
  if (!*needed) co_return DbResult<void>{};
  auto folders = roots();
  if (!folders) co_return std::unexpected(DbPluginError::io(folders.error().message));

  std::optional<std::string> attention_run;
  for (const auto& folder : *folders) {
    auto run = co_await legacy_import_one_at_a_time(runtime->db(), folder, false);
    if (!run) {
      if (run.error().kind == db_app::LegacyImportError::Kind::io) {
        base::log::warn(kImportLog, "legacy import could not read its source files; continuing with recovery copies intact",
                        {{"error", run.error().message}});
        co_return DbResult<void>{};
      }
      co_return std::unexpected(DbPluginError::io(std::move(run.error().message)));
    }
    auto ready = co_await runtime->db().run([](db_core::Connection& conn) { return legacy_migration_ready(conn); });
    if (!ready) co_return std::unexpected(DbPluginError(std::move(ready.error())));
    if (*ready) continue;
    base::log::warn(kImportLog, "legacy import needs attention; continuing with recovery copies intact",
                    {{"run_id", *run}});
    if (!attention_run) attention_run = *run;
  }
  if (!attention_run) co_return DbResult<void>{};
  // Named, not a temporary of the co_await expression (GCC 12 destroys such captures twice).
  auto attention_update = [id = *attention_run](db_core::Connection& conn) -> std::expected<void, db_core::Error> {
        auto stmt = db_core::prepare_bound(conn,
                                           "UPDATE storage_migration_state SET latest_run_id = ?, parity_verified = 0, "
                                           "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'legacy_v1'",
                                           {id});
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return stmt->run();
      };
  auto updated = co_await runtime->db().run(std::move(attention_update));
  if (!updated) co_return std::unexpected(DbPluginError(std::move(updated.error())));
  co_return DbResult<void>{};
}

}  // namespace db_plugin
