// Applying received encrypted records on a migrated app.db file: 10,000 rows with one changed field
// each, published by a second device (timed too, for the comparison) and drained page by page on the
// receiver; and one page that merges a 2,000-block note body edited on both devices.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-app/e2ee/replica_apply.hpp"
#include "db-app/e2ee/replica_encrypt.hpp"
#include "db-app/runner.hpp"
#include "test-support/temp_dir.hpp"

namespace {

using namespace db_app;

constexpr int kRows = 10'000;
constexpr int kBlocks = 2'000;
constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// This thread's CPU time in seconds.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

db_core::Connection migrated(const test_support::TempDir& dir, const char* name) {
  auto conn = std::move(*db_core::Connection::open({.path = dir.path() / name}));
  (void)run_app_migrations(conn, false, nullptr);
  return conn;
}

WorkspaceKeyRings fresh_rings() {
  WorkspaceKeyRings rings;
  rings.emplace(kWorkspace, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
  return rings;
}

// Every record of `from` into `to`'s replica with a witness row of its version, in one transaction.
// Only what changed is written: a replica row whose payload differs, a witness row whose version
// differs. (Rewriting every witness row, as REPLACE does, would queue every record of every row
// again through the witness table's triggers, and the drain would time thousands of unchanged
// entries besides the received ones.)
void deliver(db_core::Connection& from, db_core::Connection& to) {
  (void)to.execute("BEGIN");
  auto select = from.prepare("SELECT r.id, r.workspace_id, r.payload, l.revision, l.writer_id, l.payload_hash "
                             "FROM e2ee_records AS r JOIN e2ee_local_state AS l ON l.record_id = r.id");
  auto insert = to.prepare("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?) "
                           "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload WHERE payload != excluded.payload");
  auto witness = to.prepare(
      "INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT(workspace_id, record_id) DO UPDATE SET revision = excluded.revision, "
      "writer_id = excluded.writer_id, payload_hash = excluded.payload_hash WHERE revision != excluded.revision "
      "OR writer_id != excluded.writer_id OR payload_hash != excluded.payload_hash");
  while (select->step().value_or(false)) {
    insert->reset();
    (void)insert->bind_text(1, select->column_text(0));
    (void)insert->bind_text(2, select->column_text(1));
    (void)insert->bind_text(3, select->column_text(2));
    (void)insert->run();
    witness->reset();
    (void)witness->bind_text(1, select->column_text(1));
    (void)witness->bind_text(2, select->column_text(0));
    (void)witness->bind_int64(3, select->column_int64(3));
    (void)witness->bind_text(4, select->column_text(4));
    (void)witness->bind_text(5, select->column_text(5));
    (void)witness->run();
  }
  (void)to.execute("COMMIT");
}

ReplicaResult<void> drain(db_core::Connection& conn, const WorkspaceKeyRings& rings, const CooperativeContext& context) {
  while (true) {
    auto page = replica_apply_page(conn, rings, context, true, kReplicaApplyRowGroups, kReplicaApplyBytes);
    if (!page) return std::unexpected(page.error());
    if (!page->remaining) return {};
  }
}

// A sender and a receiver with their own files and the same workspace key.
struct TwoDevices {
  test_support::TempDir dir;
  db_core::Connection sender = migrated(dir, "sender.db");
  db_core::Connection receiver = migrated(dir, "receiver.db");
  WorkspaceKeyRings rings = fresh_rings();
  std::atomic<std::uint64_t> checkpoints{0};
  CooperativeContext context{checkpoints, CancelSignal{}};

  // Publishes the sender's queued rows, delivers them and drains the receiver's queue.
  void sync() {
    (void)replica_publish_all(sender, rings, {});
    deliver(sender, receiver);
    (void)drain(receiver, rings, context);
  }
};

// Each iteration renames every row on the sender (untimed), publishes them there (measured apart, as
// "publish_s" wall and "publish_cpu_s" CPU), delivers the 20,000 records ("$row" and the name of each
// row; untimed), and times the receiver's drain of its queue.
void BM_ApplyTenThousandOneFieldRows(benchmark::State& state) {
  TwoDevices devices;
  auto& [dir, sender, receiver, rings, checkpoints, context] = devices;
  (void)sender.execute("BEGIN");
  auto insert = sender.prepare("INSERT INTO organizations (id, workspace_id, name) VALUES (?, ?, 'organization')");
  const auto rows = static_cast<int>(state.range(0));
  for (int i = 0; i < rows; ++i) {
    insert->reset();
    (void)insert->bind_text(1, "org-" + std::to_string(i));
    (void)insert->bind_text(2, kWorkspace);
    (void)insert->run();
  }
  (void)sender.execute("COMMIT");
  devices.sync();
  double publish_seconds = 0, publish_cpu_seconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)sender.execute("UPDATE organizations SET name = 'renamed " + std::to_string(++round) + "'");
    const auto started = std::chrono::steady_clock::now();
    const auto started_cpu = thread_cpu_seconds();
    (void)replica_publish_all(sender, rings, {});
    publish_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    publish_cpu_seconds += thread_cpu_seconds() - started_cpu;
    deliver(sender, receiver);
    state.ResumeTiming();
    if (auto done = drain(receiver, rings, context); !done) state.SkipWithError(done.error().to_string().c_str());
  }
  state.counters["publish_s"] = publish_seconds / static_cast<double>(state.iterations());
  state.counters["publish_cpu_s"] = publish_cpu_seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ApplyTenThousandOneFieldRows)->Arg(1'000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);

nlohmann::json note(int edited_block, const std::string& edit) {
  nlohmann::json doc = {{"type", "doc"}, {"content", nlohmann::json::array()}};
  for (int i = 0; i < kBlocks; ++i)
    doc["content"].push_back(
        {{"type", "paragraph"},
         {"content", {{{"type", "text"}, {"text", i == edited_block ? edit : "Block " + std::to_string(i) + " of the notes."}}}}});
  return doc;
}

// A 2,000-block note published by the sender and applied on the receiver; then each iteration edits
// one block on the sender (published and delivered) and another on the receiver (untimed), and times
// the receiver's page that merges the two bodies block by block.
void BM_MergeTwoThousandBlockBodiesEditedOnBothSides(benchmark::State& state) {
  TwoDevices devices;
  auto& [dir, sender, receiver, rings, checkpoints, context] = devices;
  auto set_body = [](db_core::Connection& conn, const nlohmann::json& body) {
    auto update = conn.prepare("UPDATE session_documents SET body = ? WHERE id = 'd'");
    (void)update->bind_text(1, body.dump());
    (void)update->run();
  };
  auto insert = sender.prepare("INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES ('d', ?, 's', ?)");
  (void)insert->bind_text(1, kWorkspace);
  (void)insert->bind_text(2, note(-1, "").dump());
  (void)insert->run();
  devices.sync();
  int round = 0;
  std::uint64_t merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    set_body(sender, note(10, "sender edit " + std::to_string(round)));
    (void)replica_publish_all(sender, rings, {});
    deliver(sender, receiver);
    nlohmann::json body;
    {
      auto current = receiver.prepare("SELECT body FROM session_documents WHERE id = 'd'");
      (void)current->step();
      body = nlohmann::json::parse(current->column_text(0));
    }
    body["content"][1990]["content"][0]["text"] = "receiver edit " + std::to_string(round);
    set_body(receiver, body);
    (void)receiver.execute("UPDATE e2ee_dirty_rows SET dirtied_at_ms = 1");  // the sender's edit is later
    state.ResumeTiming();
    auto page = replica_apply_page(receiver, rings, context, true, kReplicaApplyRowGroups, kReplicaApplyBytes);
    if (!page) state.SkipWithError(page.error().to_string().c_str());
    else merged += page->merged_values;
  }
  state.counters["merged"] = static_cast<double>(merged) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MergeTwoThousandBlockBodiesEditedOnBothSides)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
