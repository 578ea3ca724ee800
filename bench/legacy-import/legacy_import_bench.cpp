// The import of a generated earlier library of 1,000 sessions (metadata with participants and tags, a
// transcript of 200 words, a summary, a memo and an attachment each; people, tasks and settings beside
// them) into a migrated app.db: the first run, and a second run over the unchanged library, which only
// records the files it imported before (the session documents are read again, as they always are).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "db-app/legacy_import.hpp"
#include "db-app/runner.hpp"
#include "legacy-vault/reader.hpp"
#include "legacy-vault/walk.hpp"
#include "test-support/temp_dir.hpp"

#include "generated_library.hpp"

namespace {

using legacy_import_bench::generate_library;

struct Fixture {
  test_support::TempDir dir;
  std::filesystem::path root = dir.path() / "library";
  db_core::Connection conn = std::move(*db_core::Connection::open({.path = dir.path() / "app.db"}));
  Fixture() {
    generate_library(root);
    (void)db_app::run_app_migrations(conn, false, nullptr);
  }
};

void BM_FirstImport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    state.ResumeTiming();
    auto run = db_app::legacy_import_run(fixture->conn, fixture->root, false);
    if (!run) state.SkipWithError(run.error().message.c_str());
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstImport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnchangedReimport(benchmark::State& state) {
  Fixture fixture;
  (void)db_app::legacy_import_run(fixture.conn, fixture.root, false);
  for (auto _ : state) {
    auto run = db_app::legacy_import_run(fixture.conn, fixture.root, false);
    if (!run) state.SkipWithError(run.error().message.c_str());
  }
}
BENCHMARK(BM_UnchangedReimport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under any run: the walk, and every file read and hashed once.
void BM_WalkReadAndHash(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto library = legacy_vault::list_legacy_sources(fixture.root);
    for (const auto& source : library->sources) {
      auto bytes = legacy_vault::read_legacy_source_file(source.path);
      benchmark::DoNotOptimize(legacy_vault::legacy_source_sha256(*bytes));
    }
  }
}
BENCHMARK(BM_WalkReadAndHash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
