// Migrating app.db from the first version to the last: an empty file, and a file at the
// first version that holds 10,000 sessions with transcripts (created as soon as the list
// has the tables, then carried through every later migration).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "db-app/migration_list.hpp"
#include "db-app/runner.hpp"
#include "db-migrate/apply.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "test-support/temp_dir.hpp"

namespace {

db_core::Connection open_file(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  return std::move(*db_core::Connection::open({.path = path}));
}

// The file as a build whose list ended at the canonical data model left it, with data.
void prepare_populated(db_core::Connection& conn, int sessions) {
  auto steps = db_app::app_migration_steps().subspan(0, 5);
  auto resolved = db_migrate::resolve_migration_steps(steps, db_migrate::is_synced_table);
  (void)db_migrate::ensure_bookkeeping_table(conn);
  (void)db_migrate::ensure_schema_compat_table(conn);
  auto options = db_migrate::build_step_options(*resolved);
  db_migrate::ApplyContext context{conn, options, false};
  for (const auto& entry : *resolved) (void)db_migrate::apply_migration(context, entry.migration);
  (void)conn.execute("BEGIN");
  auto session = conn.prepare("INSERT INTO sessions (id, workspace_id, title) VALUES (?1, 'w', ?2)");
  auto transcript = conn.prepare(
      "INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES (?1, 'w', ?2, ?3)");
  const std::string words = R"([{"id":"a","text":"hello","start":0,"end":400},{"id":"b","text":"world","start":400,"end":900}])";
  for (int i = 0; i < sessions; ++i) {
    const std::string id = "session-" + std::to_string(i);
    session->reset();
    (void)session->bind_text(1, id);
    (void)session->bind_text(2, "Meeting " + std::to_string(i));
    (void)session->run();
    transcript->reset();
    (void)transcript->bind_text(1, "transcript-" + std::to_string(i));
    (void)transcript->bind_text(2, id);
    (void)transcript->bind_text(3, words);
    (void)transcript->run();
  }
  (void)conn.execute("COMMIT");
}

void BM_MigrateEmptyDatabase(benchmark::State& state) {
  test_support::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open_file(dir.path() / "app.db");
    state.ResumeTiming();
    auto migrated = db_app::run_app_migrations(conn, false, nullptr);
    if (!migrated) state.SkipWithError(migrated.error().to_string().c_str());
  }
}
BENCHMARK(BM_MigrateEmptyDatabase)->Unit(benchmark::kMillisecond);

void BM_MigrateTenThousandSessions(benchmark::State& state) {
  test_support::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open_file(dir.path() / "app.db");
    prepare_populated(conn, 10'000);
    state.ResumeTiming();
    auto migrated = db_app::run_app_migrations(conn, false, nullptr);
    if (!migrated) state.SkipWithError(migrated.error().to_string().c_str());
  }
}
BENCHMARK(BM_MigrateTenThousandSessions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
