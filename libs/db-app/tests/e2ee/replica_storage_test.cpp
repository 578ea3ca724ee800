#include <gtest/gtest.h>

#include "db-app/e2ee/witness.hpp"
#include "replica_fixture.hpp"

namespace db_app::testing {
namespace {

using Kind = ReplicaError::Kind;

TEST_F(ReplicaTest, LocalStateRetainsItsCiphertextUntilNothingNamesIt) {
  // The replica holds version 1: inserting its state records the replica's hash, archives nothing.
  put_replica("r", "w", "p1");
  ASSERT_TRUE(replica_local_state_insert(conn(), state("r", "w", "p1")).has_value());
  EXPECT_EQ(rows("SELECT workspace_id, payload_hash = '' FROM e2ee_replica_payload_hashes WHERE record_id = 'r'"),
            std::vector<std::string>{"w|0"});
  EXPECT_EQ(text("SELECT payload FROM e2ee_local_state"), "");
  // The witness acknowledges version 1, then a newer replica arrives: the trigger archives p1.
  ASSERT_TRUE(witness_record_upsert(conn(), {"w", "r", std::string(32, 'a'), e2ee::e2ee_payload_hash("p1"), "p1", 1, 5})
                  .has_value());
  put_replica("r", "w", "p2");
  EXPECT_EQ(archive(), std::vector<std::string>{"w|r|p1"});
  auto resolved = replica_local_state_select_with_payload(conn(), "w", "tags", "t1");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->at("r").payload, "p1");
  // The local state moves to p2: the witness still names p1, which stays archived.
  ASSERT_TRUE(replica_local_state_insert(conn(), state("r", "w", "p2", 2)).has_value());
  EXPECT_EQ(archive(), std::vector<std::string>{"w|r|p1"});
  // Once the witness moves on too, nothing names p1 and it leaves the archive.
  ASSERT_TRUE(witness_record_upsert(conn(), {"w", "r", std::string(32, 'a'), e2ee::e2ee_payload_hash("p2"), "p2", 2, 6})
                  .has_value());
  EXPECT_EQ(archive(), std::vector<std::string>{});
  // A replaced row takes every value of the new record, a lower revision included.
  auto lower = state("r", "w", "p2", 1);
  lower.republish = true;
  lower.edited_at_ms = 0;
  ASSERT_TRUE(replica_local_state_insert(conn(), lower).has_value());
  auto back = replica_local_state_select(conn(), "w", "tags", "t1");
  ASSERT_TRUE(back.has_value());
  lower.payload.clear();
  EXPECT_EQ(back->at("r"), lower);
}

TEST_F(ReplicaTest, NamedCiphertextsMustMatchTheirHash) {
  put_replica("r", "w", "p1");
  auto bad_hash = state("r", "w", "p1");
  bad_hash.payload_hash = e2ee::e2ee_payload_hash("other");
  auto empty_payload = state("r", "w", "");
  auto empty_hash = state("r", "w", "p1");
  empty_hash.payload_hash.clear();
  for (const auto& record : {bad_hash, empty_payload, empty_hash}) {
    EXPECT_EQ(error_text(replica_local_state_insert(conn(), record)), "encrypted replica rollback was detected");
    EXPECT_EQ(error_text(replica_record_payload_update(conn(), record)), "encrypted replica rollback was detected");
  }
  EXPECT_EQ(error_text(replica_payload_hash_record(conn(), "w", "r", bad_hash.payload_hash, "p1")),
            "encrypted replica rollback was detected");
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_local_state"), 0);
  EXPECT_EQ(archive(), std::vector<std::string>{});
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes"), "");
  // Recording a hash for a payload the replica does not hold is refused and keeps the stored hash.
  ASSERT_TRUE(replica_payload_hash_record(conn(), "w", "r", e2ee::e2ee_payload_hash("p1"), "p1").has_value());
  EXPECT_EQ(error_text(replica_payload_hash_record(conn(), "w", "r", e2ee::e2ee_payload_hash("p9"), "p9")),
            "encrypted replica rollback was detected");
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes"), e2ee::e2ee_payload_hash("p1"));
}

TEST_F(ReplicaTest, RetainArchivesWhatTheReplicaDoesNotHold) {
  put_replica("r", "other", "p1");
  const auto h1 = e2ee::e2ee_payload_hash("p1");
  ASSERT_TRUE(replica_ciphertext_retain(conn(), "w", "r", h1, "p1").has_value());  // another workspace
  ASSERT_TRUE(replica_ciphertext_retain(conn(), "w", "absent", h1, "p1").has_value());  // no replica row
  const auto first = text("SELECT created_at FROM e2ee_ciphertext_archive WHERE record_id = 'r'");
  ASSERT_TRUE(replica_ciphertext_retain(conn(), "w", "r", h1, "p1").has_value());  // twice: one row kept
  EXPECT_EQ(archive(), (std::vector<std::string>{"w|absent|p1", "w|r|p1"}));
  EXPECT_EQ(text("SELECT created_at FROM e2ee_ciphertext_archive WHERE record_id = 'r'"), first);
  // Nothing names them: a prune removes them. An archived copy of the replica's payload goes even when named.
  ASSERT_TRUE(replica_archive_prune(conn(), "w", "absent").has_value());
  EXPECT_EQ(archive(), (std::vector<std::string>{"w|r|p1"}));
  exec("INSERT INTO e2ee_local_state (record_id, workspace_id, payload_hash) VALUES ('r', 'w', '" + h1 + "')");
  ASSERT_TRUE(replica_archive_prune(conn(), "w", "r").has_value());
  EXPECT_EQ(archive(), (std::vector<std::string>{"w|r|p1"}));
  put_replica("r", "w", "p1");
  ASSERT_TRUE(replica_archive_prune(conn(), "w", "r").has_value());
  EXPECT_EQ(archive(), (std::vector<std::string>{}));
}

TEST_F(ReplicaTest, PayloadUpdateRewritesTheReplicaAndItsHash) {
  put_replica("r", "w", "p1");
  exec("DELETE FROM e2ee_replica_pending");
  ASSERT_TRUE(replica_record_payload_update(conn(), state("r", "w", "p2")).has_value());
  EXPECT_EQ(text("SELECT payload FROM e2ee_records"), "p2");
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes"), e2ee::e2ee_payload_hash("p2"));
  EXPECT_EQ(integer("SELECT generation FROM e2ee_replica_pending WHERE record_id = 'r'"), 1);
  // The same payload again still re-queues the record; an absent record or another workspace is refused.
  ASSERT_TRUE(replica_record_payload_update(conn(), state("r", "w", "p2")).has_value());
  EXPECT_EQ(integer("SELECT generation FROM e2ee_replica_pending WHERE record_id = 'r'"), 2);
  EXPECT_EQ(replica_record_payload_update(conn(), state("x", "w", "p2")).error().kind(), Kind::RollbackDetected);
  EXPECT_EQ(replica_record_payload_update(conn(), state("r", "v", "p3")).error().kind(), Kind::RollbackDetected);
  EXPECT_EQ(text("SELECT payload FROM e2ee_records"), "p2");
}

TEST_F(ReplicaTest, UploadQueueHoldsRecordsAheadOfTheirWitness) {
  const std::string lo(32, 'a'), hi(32, 'b');
  const auto h1 = e2ee::e2ee_payload_hash("p1"), h2 = e2ee::e2ee_payload_hash("p2");
  const auto [small, large] = std::minmax(h1, h2);
  struct Case {
    std::string name;
    std::int64_t local_revision;
    std::string local_writer, local_hash;
    std::string witness;  // INSERT values of the witness row, or empty for none
    bool queued;
  };
  auto witness = [](std::string ws, std::int64_t rev, const std::string& writer, const std::string& hash) {
    return "('" + ws + "', 'r', " + std::to_string(rev) + ", '" + writer + "', '" + hash + "')";
  };
  const std::vector<Case> cases = {
      {"no witness", 1, lo, small, "", true},
      {"equal", 2, lo, small, witness("w", 2, lo, small), false},
      {"witness newer", 2, hi, large, witness("w", 3, lo, small), false},
      {"local newer", 3, lo, small, witness("w", 2, hi, large), true},
      {"greater writer", 2, hi, small, witness("w", 2, lo, large), true},
      {"smaller writer", 2, lo, large, witness("w", 2, hi, small), false},
      {"greater hash", 2, lo, large, witness("w", 2, lo, small), true},
      {"smaller hash", 2, lo, small, witness("w", 2, lo, large), false},
      {"witness of another workspace", 2, lo, small, witness("v", 9, hi, large), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("SAVEPOINT c");
    exec("INSERT INTO e2ee_local_state (record_id, workspace_id, revision, writer_id, payload_hash) VALUES ('r', 'w', " +
         std::to_string(c.local_revision) + ", '" + c.local_writer + "', '" + c.local_hash + "')");
    if (!c.witness.empty())
      exec("INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) VALUES " +
           c.witness);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(witness_pending_enqueue(conn(), "r").has_value());
    EXPECT_EQ(rows("SELECT record_id, workspace_id FROM e2ee_witness_pending"),
              c.queued ? std::vector<std::string>{"r|w"} : std::vector<std::string>{});
    exec("ROLLBACK TO c; RELEASE c");
  }
  // A record without local state ends with no entry, even with one before.
  exec("INSERT INTO e2ee_local_state (record_id, workspace_id) VALUES ('r', 'w'); "
       "INSERT INTO e2ee_witness_pending VALUES ('r', 'w'); DELETE FROM e2ee_witness_pending");
  ASSERT_TRUE(witness_pending_enqueue(conn(), "absent").has_value());
  exec("UPDATE e2ee_local_state SET workspace_id = 'w2'");
  ASSERT_TRUE(witness_pending_enqueue(conn(), "r").has_value());
  EXPECT_EQ(rows("SELECT record_id, workspace_id FROM e2ee_witness_pending"), std::vector<std::string>{"r|w2"});
}

TEST_F(ReplicaTest, BumpAndUnchangedChecks) {
  put_replica("r", "w", "p1");
  put_replica("s", "w", "p2");
  ASSERT_TRUE(replica_local_state_insert(conn(), state("r", "w", "p1", 5)).has_value());
  ASSERT_TRUE(replica_local_state_bump_revision(conn(), "r", 3).has_value());
  EXPECT_EQ(rows("SELECT revision, republish FROM e2ee_local_state"), std::vector<std::string>{"5|1"});
  ASSERT_TRUE(replica_local_state_bump_revision(conn(), "r", 9).has_value());
  ASSERT_TRUE(replica_local_state_bump_revision(conn(), "absent", 9).has_value());
  EXPECT_EQ(rows("SELECT revision, republish FROM e2ee_local_state"), std::vector<std::string>{"9|1"});

  EXPECT_TRUE(*replica_records_unchanged(conn(), {}));
  EXPECT_TRUE(*replica_records_unchanged(conn(), {{"r", "w", "p1"}, {"s", "w", "p2"}}));
  EXPECT_FALSE(*replica_records_unchanged(conn(), {{"r", "w", "p1"}, {"s", "w", "other"}}));
  EXPECT_FALSE(*replica_records_unchanged(conn(), {{"r", "v", "p1"}}));
  exec("DELETE FROM e2ee_records WHERE id = 's'");
  EXPECT_FALSE(*replica_records_unchanged(conn(), {{"r", "w", "p1"}, {"s", "w", "p2"}}));
  EXPECT_TRUE(replica_local_state_select(conn(), "w", "tags", "none")->empty());
}

TEST_F(ReplicaTest, WriterIdIsMadeOnceAndAMalformedOneReplaced) {
  auto first = replica_writer_id(conn());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(e2ee::e2ee_writer_id_is_valid(*first));
  EXPECT_EQ((*first)[12], '4');
  EXPECT_NE(std::string("89ab").find((*first)[16]), std::string::npos);
  EXPECT_EQ(*replica_writer_id(conn()), *first);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_local_device"), 1);
  // A stored id of another shape would fail every seal: it is replaced, and the new one seals.
  for (const std::string stored : {"", "ABCDEF0123456789ABCDEF0123456789", "0123abcd-0123-4abc-8abc-0123456789ab"}) {
    exec("UPDATE e2ee_local_device SET writer_id = '" + stored + "'");
    auto replaced = replica_writer_id(conn());
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(e2ee::e2ee_writer_id_is_valid(*replaced)) << stored;
    EXPECT_EQ(text("SELECT writer_id FROM e2ee_local_device"), *replaced);
    e2ee::OwnedProtectedField field{"tags", "t", "name", *replaced, 1, false, std::nullopt, "x"};
    EXPECT_TRUE(e2ee::e2ee_seal_field(key_of(1), "w", field).has_value());
  }
  // Two databases get different ids.
  test_support::TempDir dir;
  auto other = db_core::Connection::open({.path = dir.path() / "app.db"});
  ASSERT_TRUE(other.has_value() && run_app_migrations(*other, false, nullptr).has_value());
  EXPECT_NE(*replica_writer_id(*other), *replica_writer_id(conn()));
}

TEST_F(ReplicaTest, ApplyGuardFollowsTheLibraryRoute) {
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, active) VALUES "
       "('W', 'L', 1), ('I', 'M', 0)");
  struct Case {
    std::string workspace, table, row, stored;
  };
  const std::vector<Case> cases = {
      {"X", "sessions", "S", "X|sessions|S"}, {"X", "humans", "X", "X|humans|X"},
      {"W", "humans", "W", "L|humans|L"},     {"W", "humans", "H", "L|humans|H"},
      {"W", "sessions", "W", "L|sessions|W"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(replica_apply_guard_insert(conn(), c.workspace, c.table, c.row).has_value());
    EXPECT_EQ(rows("SELECT * FROM e2ee_apply_guard"), std::vector<std::string>{c.stored});
    EXPECT_EQ(replica_apply_guard_insert(conn(), c.workspace, c.table, c.row).error().kind(), Kind::Database);
    ASSERT_TRUE(replica_apply_guard_delete(conn(), c.workspace, c.table, c.row).has_value());
    EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  }
  // An inactive connection refuses the guard but still deletes one.
  EXPECT_EQ(error_text(replica_apply_guard_insert(conn(), "I", "humans", "I")), "encrypted replica operation was cancelled");
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  exec("INSERT INTO e2ee_apply_guard VALUES ('M', 'humans', 'M')");
  ASSERT_TRUE(replica_apply_guard_delete(conn(), "I", "humans", "I").has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  // A guard silences the row's change-queue trigger; the reset clears every guard.
  exec("INSERT INTO sessions (id, workspace_id) VALUES ('S', 'X'); DELETE FROM e2ee_dirty_rows");
  ASSERT_TRUE(replica_apply_guard_insert(conn(), "X", "sessions", "S").has_value());
  exec("UPDATE sessions SET title = 't'");
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  exec("INSERT INTO e2ee_apply_guard VALUES ('Y', 'tags', 'g')");
  ASSERT_TRUE(replica_apply_guard_reset(conn()).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  exec("UPDATE sessions SET title = 'u'");
  EXPECT_EQ(rows("SELECT workspace_id, row_id, generation FROM e2ee_dirty_rows"), std::vector<std::string>{"X|S|1"});
}

TEST_F(ReplicaTest, DirtyQueueUpsertAndEditTime) {
  exec("DELETE FROM e2ee_dirty_rows");
  EXPECT_FALSE(replica_dirty_edit_time(conn(), "w", "tags", "g")->has_value());
  ASSERT_TRUE(replica_dirty_upsert(conn(), "w", "tags", "g").has_value());
  const auto first = replica_dirty_edit_time(conn(), "w", "tags", "g");
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_GT(**first, 1'700'000'000'000);
  exec("INSERT INTO e2ee_apply_guard VALUES ('w', 'tags', 'g')");  // a guard does not stop the upsert
  ASSERT_TRUE(replica_dirty_upsert(conn(), "w", "tags", "g").has_value());
  ASSERT_TRUE(replica_dirty_upsert(conn(), "v", "tags", "g").has_value());
  EXPECT_EQ(rows("SELECT workspace_id, generation, dirtied_at_ms >= " + std::to_string(**first) +
                 " FROM e2ee_dirty_rows ORDER BY 1"),
            (std::vector<std::string>{"v|1|1", "w|2|1"}));
  exec("UPDATE e2ee_dirty_rows SET dirtied_at_ms = 0 WHERE workspace_id = 'v'");
  EXPECT_FALSE(replica_dirty_edit_time(conn(), "v", "tags", "g")->has_value());
}

TEST_F(ReplicaTest, ParkedRecordsLeaveTheQueueByGenerationAndComeBackAtStart) {
  exec("DELETE FROM e2ee_replica_pending; INSERT INTO e2ee_replica_pending (record_id, workspace_id, generation) "
       "VALUES ('a', 'w', 1), ('b', 'w', 3)");
  ASSERT_TRUE(replica_park_records(conn(), {}).has_value());
  ASSERT_TRUE(replica_park_records(conn(), {{"a", "w", "sessions", "title", 1, ParkReason::UnknownField},
                                            {"b", "w", "", "", 2, ParkReason::TooLarge},
                                            {"c", "w", "nope", "x", 1, ParkReason::UnknownTable}})
                  .has_value());
  // b arrived again after its page was read (generation 3): it stays pending.
  EXPECT_EQ(rows("SELECT record_id, generation FROM e2ee_replica_pending"), std::vector<std::string>{"b|3"});
  EXPECT_EQ(rows("SELECT record_id, reason, table_name, field_name FROM e2ee_parked_records ORDER BY 1"),
            (std::vector<std::string>{"a|unknown_field|sessions|title", "b|too_large||", "c|unknown_table|nope|x"}));
  exec("UPDATE e2ee_parked_records SET created_at = 'first' WHERE record_id = 'a'");
  ASSERT_TRUE(replica_park_records(conn(), {{"a", "v", "tags", "y", 1, ParkReason::UnknownTable}}).has_value());
  EXPECT_EQ(rows("SELECT workspace_id, reason, created_at FROM e2ee_parked_records WHERE record_id = 'a'"),
            std::vector<std::string>{"v|unknown_table|first"});

  auto requeued = replica_requeue_parked(conn());
  ASSERT_TRUE(requeued.has_value());
  EXPECT_EQ(*requeued, 3u);
  EXPECT_EQ(rows("SELECT record_id, workspace_id, generation FROM e2ee_replica_pending ORDER BY 1"),
            (std::vector<std::string>{"a|v|1", "b|w|4", "c|w|1"}));
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_parked_records"), 0);
  EXPECT_EQ(*replica_requeue_parked(conn()), 0u);
}

TEST_F(ReplicaTest, FailedRequeueKeepsRecordsParkedAndStartUpGoesOn) {
  exec("INSERT INTO e2ee_parked_records (record_id, workspace_id, reason) VALUES ('a', 'w', 'too_large')");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON e2ee_replica_pending BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(replica_requeue_parked(conn()).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_parked_records"), 1);
  migrate();  // the failure is logged, the start goes on
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_parked_records"), 1);
  exec("DROP TRIGGER refuse");
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_parked_records"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_replica_pending WHERE record_id = 'a'"), 1);
}

class BackfillTest : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    exec("DELETE FROM e2ee_replica_pending");
  }
  // Records pending in `workspace`, each with its payload and an empty hash row (the triggers').
  void receive(const std::string& workspace, int count, const std::string& prefix = "r") {
    for (int i = 0; i < count; ++i) put_replica(prefix + std::to_string(1000 + i), workspace, "payload" + std::to_string(i));
  }
  std::int64_t hashed() {
    return integer("SELECT count(*) FROM e2ee_replica_payload_hashes h JOIN e2ee_records r ON r.id = h.record_id "
                   "WHERE h.payload_hash != '' AND h.workspace_id = r.workspace_id");
  }
};

TEST_F(BackfillTest, HashesPendingRecordsInBatchesOf64) {
  receive("w", 130);
  receive("outside", 3, "o");
  int yields = 0;
  ASSERT_TRUE(replica_pending_hash_backfill(conn(), {"w"}, [] { return false; }, [&] { ++yields; }).has_value());
  EXPECT_EQ(hashed(), 130);
  EXPECT_EQ(yields, 3);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_replica_pending"), 133);  // the queue is left to the apply
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes WHERE record_id = 'r1000'"),
            e2ee::e2ee_payload_hash("payload0"));
  // No workspaces: nothing runs; a set without pending work: success.
  ASSERT_TRUE(replica_pending_hash_backfill(conn(), {}, [] { return true; }).has_value());
  ASSERT_TRUE(replica_pending_hash_backfill(conn(), {"none"}, {}).has_value());
}

TEST_F(BackfillTest, SkipsWhatItCannotHashAndRehashesAForeignHashRow) {
  receive("w", 4);
  exec("UPDATE e2ee_records SET payload = '' WHERE id = 'r1000'");
  exec("UPDATE e2ee_replica_pending SET workspace_id = 'v' WHERE record_id = 'r1001'");
  exec("INSERT INTO e2ee_replica_pending (record_id, workspace_id) VALUES ('ghost', 'w')");
  exec("UPDATE e2ee_replica_payload_hashes SET workspace_id = 'v', payload_hash = 'stale' WHERE record_id = 'r1002'");
  exec("DELETE FROM e2ee_replica_payload_hashes WHERE record_id = 'r1003'");  // no hash row at all
  ASSERT_TRUE(replica_pending_hash_backfill(conn(), {"w", "v"}, {}).has_value());
  EXPECT_EQ(rows("SELECT record_id, workspace_id, payload_hash != '' FROM e2ee_replica_payload_hashes ORDER BY 1"),
            (std::vector<std::string>{"r1000|w|0", "r1001|w|0", "r1002|w|1", "r1003|w|1"}));
}

TEST_F(BackfillTest, CancellationRollsBackOnlyTheBatchInProgress) {
  receive("w", 70);
  // Checks per batch: before begin, after begin, one per row, after commit. Cancel in batch 2's rows.
  int checks = 0;
  auto result = replica_pending_hash_backfill(conn(), {"w"}, [&] { return ++checks == 64 + 3 + 2 + 3; });
  EXPECT_EQ(error_text(result), "encrypted replica operation was cancelled");
  EXPECT_EQ(hashed(), 64);
  EXPECT_FALSE(conn().in_transaction());
  // Already cancelled: nothing begins; cancelled during the final empty batch: that batch commits, then Cancelled.
  checks = 0;
  EXPECT_EQ(replica_pending_hash_backfill(conn(), {"w"}, [] { return true; }).error().kind(), Kind::Cancelled);
  EXPECT_EQ(hashed(), 64);
  ASSERT_TRUE(replica_pending_hash_backfill(conn(), {"w"}, {}).has_value());
  checks = 0;
  EXPECT_EQ(replica_pending_hash_backfill(conn(), {"w"}, [&] { return ++checks == 3; }).error().kind(), Kind::Cancelled);
  EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
}  // namespace db_app::testing
