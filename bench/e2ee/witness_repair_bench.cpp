// The witness repair page on a migrated app.db file: one page restoring 64 witnessed records of about
// 1 KiB each that the replica lost, against 64 single-row write transactions on the same file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include <e2ee/keys.hpp>
#include <e2ee/record.hpp>

#include "db-app/e2ee/witness.hpp"
#include "db-app/e2ee/witness_repair.hpp"
#include "db-app/runner.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace db_app;

constexpr int kRecords = 64;
constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

db_core::Connection migrated(const test_support::TempDir& dir) {
  auto conn = std::move(*db_core::Connection::open({.path = dir.path() / "app.db"}));
  (void)run_app_migrations(conn, false, nullptr);
  return conn;
}

// 64 records sealed by another device, in the replica and acknowledged by the witness.
std::vector<std::string> witnessed_records(db_core::Connection& conn, const e2ee::WorkspaceKey& key) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRecords; ++i) {
    e2ee::OwnedProtectedField field{.table = "organizations", .row_id = "org-" + std::to_string(i), .field = "name",
                                    .writer_id = std::string(32, 'b'), .revision = 1,
                                    .value = std::string(1024, 'a' + i % 26)};
    auto sealed = *e2ee::e2ee_seal_field(key, kWorkspace, field);
    auto put = conn.prepare("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?)");
    (void)put->bind_text(1, sealed.record_id);
    (void)put->bind_text(2, kWorkspace);
    (void)put->bind_text(3, sealed.payload);
    (void)put->run();
    (void)conn.execute("BEGIN IMMEDIATE");
    (void)witness_record_upsert(conn, {kWorkspace, sealed.record_id, field.writer_id,
                                       e2ee::e2ee_payload_hash(sealed.payload), sealed.payload, 1, i + 1});
    (void)conn.execute("COMMIT");
    ids.push_back(sealed.record_id);
  }
  return ids;
}

// Each iteration deletes the 64 replica rows (untimed; their payloads stay archived for the witness),
// then one repair page writes them back.
void BM_RepairPageOfSixtyFourRecords(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir);
  auto key = *e2ee::e2ee_workspace_key_generate();
  const auto ids = witnessed_records(conn, key);
  WorkspaceKeyRings rings;
  rings.emplace(kWorkspace, e2ee::WorkspaceKeyRing{std::move(key), {}});
  std::atomic<std::uint64_t> checkpoints{0};
  const CooperativeContext context(checkpoints, CancelSignal{});
  for (auto _ : state) {
    state.PauseTiming();
    (void)conn.execute("DELETE FROM e2ee_records");
    state.ResumeTiming();
    auto page = witness_repair_page(conn, rings, kWitnessRepairRowLimit, kWitnessRepairByteLimit, true, context);
    if (!page || page->repaired != kRecords) state.SkipWithError("the page did not restore every record");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RepairPageOfSixtyFourRecords)->Unit(benchmark::kMillisecond);

// The yardstick: 64 write transactions of one row each on the same kind of file.
void BM_SixtyFourSingleRowTransactions(benchmark::State& state) {
  test_support::TempDir dir;
  auto conn = migrated(dir);
  for (int i = 0; i < kRecords; ++i)
    (void)conn.execute("INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
                       kWorkspace + "', 'organization')");
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kRecords; ++i) {
      (void)conn.execute("BEGIN IMMEDIATE");
      auto update = conn.prepare_cached("UPDATE organizations SET name = ? WHERE id = ?");
      (void)update->bind_text(1, std::string(1024, 'a' + round % 26));
      (void)update->bind_text(2, "org-" + std::to_string(i));
      (void)update->run();
      (void)conn.execute("COMMIT");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SixtyFourSingleRowTransactions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
