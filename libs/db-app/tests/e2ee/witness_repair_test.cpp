#include <gtest/gtest.h>

#include "db-app/e2ee/witness.hpp"
#include "db-app/e2ee/witness_check.hpp"
#include "db-app/e2ee/witness_repair.hpp"
#include "replica_fixture.hpp"

namespace db_app::testing {
namespace {

using Kind = ReplicaError::Kind;

// A version of a field as another device sealed it and the witness acknowledged it.
struct Sealed {
  std::string record_id;
  std::string payload;
  std::int64_t revision = 0;
  std::string writer_id;
  std::string hash() const { return e2ee::e2ee_payload_hash(payload); }
};

class WitnessRepairTest : public ReplicaTest {
 protected:
  const std::string writer = std::string(32, 'b');
  WorkspaceKeyRings rings() const {
    WorkspaceKeyRings out;
    out.emplace("w", ring_of(7));
    return out;
  }
  Sealed seal(std::string row_id, std::int64_t revision, std::string value, std::string table = "tags") {
    e2ee::OwnedProtectedField field{.table = std::move(table), .row_id = std::move(row_id), .field = "name",
                                    .writer_id = writer, .revision = static_cast<std::uint64_t>(revision),
                                    .value = std::move(value)};
    auto sealed = e2ee::e2ee_seal_field(key_of(7), "w", field);
    EXPECT_TRUE(sealed.has_value());
    return {sealed->record_id, sealed->payload, revision, writer};
  }
  void witness(const Sealed& s, std::int64_t sequence) {
    ASSERT_TRUE(conn().begin("BEGIN IMMEDIATE").has_value());
    auto done = witness_record_upsert(conn(), {"w", s.record_id, s.writer_id, s.hash(), s.payload, s.revision, sequence});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    ASSERT_TRUE(conn().commit().has_value());
  }
  std::string replica_payload(const std::string& id) {
    auto found = rows("SELECT payload FROM e2ee_records WHERE id = '" + id + "'");
    return found.empty() ? "<none>" : found.front();
  }
  ReplicaResult<WitnessRepairPageResult> page(std::uint64_t byte_limit = kWitnessRepairByteLimit,
                                              WitnessRepairRun* run = nullptr) {
    return witness_repair_page(conn(), rings(), kWitnessRepairRowLimit, byte_limit, true, context, run);
  }

  std::atomic<std::uint64_t> checkpoints{0};
  CancelSignal signal;
  CooperativeContext context{checkpoints, signal};
};

TEST_F(WitnessRepairTest, RestoresRolledBackAndDeletedRecordsFromTheWitness) {
  const auto old_version = seal("t1", 1, "old"), new_version = seal("t1", 2, "new");
  const auto deleted = seal("t2", 1, "gone"), current = seal("t3", 1, "kept");
  put_replica(deleted.record_id, "w", deleted.payload);
  put_replica(current.record_id, "w", current.payload);
  witness(new_version, 1);
  witness(deleted, 2);
  witness(current, 3);
  // The sync server hands back the older, still validly sealed version, and withholds another record.
  put_replica(new_version.record_id, "w", old_version.payload);
  exec("DELETE FROM e2ee_records WHERE id = '" + deleted.record_id + "'");

  auto result = page();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->repaired, 2u);
  EXPECT_EQ(result->settled, 1u);  // the current record's entry, removed unchanged
  EXPECT_FALSE(result->more_pending);
  EXPECT_EQ(replica_payload(new_version.record_id), new_version.payload);
  EXPECT_EQ(replica_payload(deleted.record_id), deleted.payload);
  EXPECT_EQ(replica_payload(current.record_id), current.payload);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_repair_pending"), 0);
  // Hashes recorded for the restored payloads, and both restored records queued for the apply.
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes WHERE record_id = '" + new_version.record_id + "'"),
            new_version.hash());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_replica_pending WHERE record_id IN ('" + new_version.record_id + "', '" +
                    deleted.record_id + "')"),
            2);
  EXPECT_GT(checkpoints.load(), 0u);
  auto again = page();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->repaired, 0u);
  EXPECT_FALSE(again->more_pending);
}

// A generated library whose apply queue is far longer than a repair page, every received record still
// without its payload hash: pages that hash only their own entries restore the same records, page by
// page and in the same order, as pages that first hash the whole queue (run on a copy of the file).
TEST_F(WitnessRepairTest, RestoresTheSameRecordsAsAWholeQueueBackfill) {
  constexpr int kRecords = 400;
  std::uint64_t to_repair = 0;
  for (int i = 0; i < kRecords; ++i) {
    const auto row = "t" + std::to_string(i);
    const auto newest = seal(row, 2, "new " + row);
    witness(newest, i + 1);
    const bool withheld = i % 6 == 1, stale = i % 3 == 0;
    if (withheld || stale) ++to_repair;
    if (withheld) continue;
    put_replica(newest.record_id, "w", stale ? seal(row, 1, "old " + row).payload : newest.payload);
  }
  exec("UPDATE e2ee_replica_payload_hashes SET payload_hash = ''");
  ASSERT_GT(integer("SELECT count(*) FROM e2ee_replica_pending"), 2 * kWitnessRepairPageEntries);
  const auto copy_path = dir_.path() / "whole-queue.db";
  exec("VACUUM INTO '" + copy_path.string() + "'");
  auto whole = std::move(*db_core::Connection::open({.path = copy_path}));

  // Each write-back of a record, in the order it happens.
  const std::string log_writes =
      "CREATE TEMP TABLE restored (n INTEGER PRIMARY KEY, id TEXT); "
      "CREATE TEMP TRIGGER restored_insert AFTER INSERT ON main.e2ee_records BEGIN "
      "INSERT INTO restored (id) VALUES (NEW.id); END; "
      "CREATE TEMP TRIGGER restored_update AFTER UPDATE OF payload ON main.e2ee_records BEGIN "
      "INSERT INTO restored (id) VALUES (NEW.id); END;";
  exec(log_writes);
  ASSERT_TRUE(whole.execute(log_writes).has_value());
  const auto snapshot = [](db_core::Connection& c) {
    auto state = rows_on(c, "SELECT id, payload FROM e2ee_records ORDER BY id");
    for (auto& line : rows_on(c, "SELECT record_id, generation FROM e2ee_witness_repair_pending ORDER BY 1"))
      state.push_back("queued " + line);
    for (auto& line : rows_on(c, "SELECT n, id FROM restored ORDER BY n")) state.push_back("restored " + line);
    return state;
  };
  std::uint64_t repaired = 0;
  for (int pages = 0;; ++pages) {
    ASSERT_LT(pages, 100);
    auto bounded = page();
    ASSERT_TRUE(replica_pending_hash_backfill(whole, {"w"}, {}).has_value());
    auto walked = witness_repair_page(whole, rings(), kWitnessRepairRowLimit, kWitnessRepairByteLimit, true, context);
    ASSERT_TRUE(bounded.has_value()) << bounded.error().to_string();
    ASSERT_TRUE(walked.has_value()) << walked.error().to_string();
    EXPECT_EQ(bounded->repaired, walked->repaired) << "page " << pages;
    EXPECT_EQ(bounded->more_pending, walked->more_pending) << "page " << pages;
    ASSERT_EQ(snapshot(conn()), snapshot(whole)) << "page " << pages;
    repaired += bounded->repaired;
    if (!bounded->more_pending) break;
  }
  // Every stale and every withheld record came back.
  EXPECT_EQ(repaired, to_repair);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_repair_pending"), 0);
}

TEST_F(WitnessRepairTest, LeavesThisDevicesNewerUnacknowledgedVersionAlone) {
  const auto witnessed = seal("t1", 1, "acknowledged"), mine = seal("t1", 2, "mine");
  put_replica(witnessed.record_id, "w", witnessed.payload);
  witness(witnessed, 1);
  put_replica(mine.record_id, "w", mine.payload);
  auto local = state(mine.record_id, "w", mine.payload, 2, writer);
  ASSERT_TRUE(replica_local_state_insert(conn(), local).has_value());
  auto result = page();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->repaired, 0u);
  EXPECT_EQ(replica_payload(mine.record_id), mine.payload);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_repair_pending"), 0);
}

TEST_F(WitnessRepairTest, SkipsOversizeAndUnheldTargetsAndRepairsTheRest) {
  const auto big = seal("t1", 1, std::string(4000, 'x'));
  const auto unheld = seal("t2", 1, "nowhere");
  const auto small = seal("t3", 2, "small"), small_old = seal("t3", 1, "small-old");
  for (const auto* s : {&big, &unheld, &small}) put_replica(s->record_id, "w", s->payload);
  witness(big, 1);
  witness(unheld, 2);
  witness(small, 3);
  for (const auto* s : {&big, &unheld}) exec("DELETE FROM e2ee_records WHERE id = '" + s->record_id + "'");
  exec("DELETE FROM e2ee_ciphertext_archive WHERE record_id = '" + unheld.record_id + "'");
  put_replica(small.record_id, "w", small_old.payload);

  WitnessRepairRun run;
  for (int call = 0; call < 2; ++call) {
    auto result = page(2048, &run);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->repaired, call == 0 ? 1u : 0u);
    EXPECT_EQ(result->skipped_too_large, 1u);
    EXPECT_EQ(result->skipped_unresolved, 1u);
    // Nothing a further call could do: a caller repeating pages stops.
    EXPECT_FALSE(result->more_pending);
  }
  EXPECT_TRUE(run.warned);
  EXPECT_EQ(replica_payload(small.record_id), small.payload);
  EXPECT_EQ(replica_payload(big.record_id), "<none>");
  // Both skipped entries wait in the queue for a larger limit or for their payload.
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_repair_pending"), 2);
  auto larger = page();
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ(larger->repaired, 1u);
  EXPECT_EQ(replica_payload(big.record_id), big.payload);
}

TEST_F(WitnessRepairTest, RefusesTamperedOrMovedRecords) {
  struct Case {
    const char* name;
    std::function<void(const Sealed&)> tamper;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"kept in another workspace",
       [&](const Sealed& s) {
         put_replica(s.record_id, "other", s.payload);
         witness(s, 100);  // queues the record under the witness's workspace again
       },
       "encrypted replica rollback was detected"},
      {"archived copy replaced under the witnessed hash",
       [&](const Sealed& s) {
         exec("DELETE FROM e2ee_records WHERE id = '" + s.record_id + "'");
         exec("UPDATE e2ee_ciphertext_archive SET payload = 'x' || payload WHERE record_id = '" + s.record_id + "'");
       },
       "encrypted replica rollback was detected"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = seal("r" + std::to_string(row++), 1, "v");
    put_replica(s.record_id, "w", s.payload);
    witness(s, row);
    c.tamper(s);
    EXPECT_EQ(error_text(page()), c.error);
    exec("DELETE FROM e2ee_witness_records");
    exec("DELETE FROM e2ee_witness_repair_pending");
  }
}

TEST_F(WitnessRepairTest, StopsAtACancelledCheckpoint) {
  const auto s = seal("t1", 1, "v");
  witness(s, 1);
  signal.cancel();
  EXPECT_EQ(error_text(page()), "encrypted replica operation was cancelled");
  EXPECT_EQ(replica_payload(s.record_id), "<none>");
}

TEST(WitnessCheck, OpenedFieldMustMatchTheWitness) {
  const std::string writer(32, 'c');
  const std::string payload = "payload";
  const auto hash = e2ee::e2ee_payload_hash(payload);
  const e2ee::OwnedProtectedField good{.table = "tags", .writer_id = writer, .revision = 3};
  struct Case {
    std::string table;
    std::int64_t revision;
    std::string writer_id;
    std::string hash;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"tags", 3, writer, hash, true},
      {"Tags", 3, writer, hash, false},
      {"tag", 3, writer, hash, false},
      {"tags", 4, writer, hash, false},
      {"tags", 3, std::string(32, 'd'), hash, false},
      {"tags", 3, writer, hash + "=", false},
  };
  for (const auto& c : cases) {
    auto field = good;
    field.table = c.table;
    EXPECT_EQ(replica_synced_table_lookup(field, c.hash, payload, c.revision, c.writer_id).has_value(), c.passes)
        << c.table << " " << c.revision;
  }
  // A revision of -1 never matches, and an empty payload is hashed like any other.
  EXPECT_FALSE(replica_synced_table_lookup(good, hash, payload, -1, writer).has_value());
  EXPECT_TRUE(replica_synced_table_lookup(good, e2ee::e2ee_payload_hash(""), "", 3, writer).has_value());
}

}  // namespace
}  // namespace db_app::testing
