// Publishing queued local edits on a migrated app.db file: 10,000 queued rows with one changed field
// each (published as "$row" and that field) against 10,000 single-row write transactions on the same
// file, and the planning of one note whose body holds 2,000 blocks.
#include <benchmark/benchmark.h>

#include <string>

#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-app/e2ee/replica_encrypt.hpp"
#include "db-app/runner.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace db_app;

constexpr int kRows = 10'000;
constexpr int kBlocks = 2'000;
constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

db_core::Connection migrated(const test_support::TempDir& dir) {
  auto conn = std::move(*db_core::Connection::open({.path = dir.path() / "app.db"}));
  (void)run_app_migrations(conn, false, nullptr);
  return conn;
}

WorkspaceKeyRings keys() {
  WorkspaceKeyRings rings;
  rings.emplace(kWorkspace, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
  return rings;
}

void insert_rows(db_core::Connection& conn) {
  (void)conn.execute("BEGIN");
  auto insert = conn.prepare("INSERT INTO organizations (id, workspace_id, name) VALUES (?, ?, 'organization')");
  for (int i = 0; i < kRows; ++i) {
    insert->reset();
    (void)insert->bind_text(1, "org-" + std::to_string(i));
    (void)insert->bind_text(2, kWorkspace);
    (void)insert->run();
  }
  (void)conn.execute("COMMIT");
}

// Each iteration renames every row in one transaction (untimed), then publishes the 10,000 queued rows.
// With an argument of 1 the connection gets a 64 MiB page cache instead of SQLite's default 2 MiB.
void BM_PublishTenThousandOneFieldRows(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir);
  if (state.range(0) == 1) (void)conn.execute("PRAGMA cache_size = -65536");
  const auto rings = keys();
  insert_rows(conn);
  (void)replica_publish_all(conn, rings, {});
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)conn.execute("UPDATE organizations SET name = 'renamed " + std::to_string(++round) + "'");
    state.ResumeTiming();
    auto published = replica_publish_all(conn, rings, {});
    if (!published) state.SkipWithError(published.error().to_string().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PublishTenThousandOneFieldRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: 10,000 write transactions of one row each on the same kind of file.
void BM_TenThousandSingleRowTransactions(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir);
  if (state.range(0) == 1) (void)conn.execute("PRAGMA cache_size = -65536");
  insert_rows(conn);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kRows; ++i) {
      (void)conn.execute("BEGIN IMMEDIATE");
      auto update = conn.prepare_cached("UPDATE organizations SET name = ? WHERE id = ?");
      (void)update->bind_text(1, "renamed " + std::to_string(round));
      (void)update->bind_text(2, "org-" + std::to_string(i));
      (void)update->run();
      (void)conn.execute("COMMIT");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TenThousandSingleRowTransactions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A note of 2,000 paragraph blocks (about 190 KB of editor JSON) whose body changed since it was
// published: planning reads it and seals the body and the row marker.
void BM_PlanTwoThousandBlockNote(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir);
  const auto rings = keys();
  nlohmann::json doc = {{"type", "doc"}, {"content", nlohmann::json::array()}};
  for (int i = 0; i < kBlocks; ++i)
    doc["content"].push_back({{"type", "paragraph"},
                              {"content", {{{"type", "text"}, {"text", "Block " + std::to_string(i) + " of the notes."}}}}});
  auto insert = conn.prepare("INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES ('d', ?, 's', ?)");
  (void)insert->bind_text(1, kWorkspace);
  (void)insert->bind_text(2, doc.dump());
  (void)insert->run();
  (void)replica_publish_all(conn, rings, {});
  (void)conn.execute("UPDATE session_documents SET body = body || ' '");
  auto page = replica_dirty_page(conn, rings, std::nullopt, 1, true);
  const auto row = page->front();
  const auto writer = std::string(32, 'a');
  for (auto _ : state) {
    auto plan = replica_plan_row(conn, rings.begin()->second, writer, row, {});
    if (!plan || !*plan) state.SkipWithError("planning failed");
    benchmark::DoNotOptimize(plan);
  }
  state.counters["body_bytes"] = static_cast<double>(doc.dump().size());
}
BENCHMARK(BM_PlanTwoThousandBlockNote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
