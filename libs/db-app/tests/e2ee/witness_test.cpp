#include <gtest/gtest.h>

#include "db-app/e2ee/witness.hpp"
#include "replica_fixture.hpp"

namespace db_app::testing {
namespace {

using Kind = ReplicaError::Kind;

class WitnessTest : public ReplicaTest {
 protected:
  WitnessRecord version(std::int64_t revision, std::string writer, std::string payload, std::int64_t sequence) {
    return {"w", "r", std::move(writer), e2ee::e2ee_payload_hash(payload), payload, revision, sequence};
  }
  std::string stored() {
    auto row = rows("SELECT revision, writer_id, payload_hash, sequence FROM e2ee_witness_records");
    return row.empty() ? "" : row.front();
  }
};

TEST_F(WitnessTest, SequenceNeverMovesBack) {
  ASSERT_TRUE(witness_sequence_upsert(conn(), "w", 0).has_value());
  ASSERT_TRUE(witness_sequence_upsert(conn(), "w", 7).has_value());
  ASSERT_TRUE(witness_sequence_upsert(conn(), "w", 7).has_value());
  EXPECT_EQ(error_text(witness_sequence_upsert(conn(), "w", 6)), "encrypted replica rollback was detected");
  EXPECT_EQ(witness_sequence_upsert(conn(), "w", 1ULL << 63).error().kind(), Kind::InvalidRow);
  EXPECT_EQ(integer("SELECT last_sequence FROM e2ee_witness_state"), 7);
}

TEST_F(WitnessTest, OnlyNewerVersionsReplaceTheStoredOne) {
  const std::string a(32, 'a'), b(32, 'b');
  ASSERT_TRUE(witness_record_upsert(conn(), version(2, a, "p1", 42)).has_value());
  const auto h = [](const char* p) { return e2ee::e2ee_payload_hash(p); };
  struct Case {
    WitnessRecord incoming;
    std::string after;
  };
  // Each case runs on the result of the one before.
  const std::vector<Case> cases = {
      {version(1, b, "p0", 99), "2|" + a + "|" + h("p1") + "|42"},  // older revision
      {version(2, a, "p1", 30), "2|" + a + "|" + h("p1") + "|42"},  // same version, lower sequence
      {version(2, b, "p2", 0), "2|" + b + "|" + h("p2") + "|42"},   // greater writer; sequence 0 keeps 42
      {version(2, b, "p2", 57), "2|" + b + "|" + h("p2") + "|57"},  // read back from the log
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(witness_record_upsert(conn(), c.incoming).has_value());
    EXPECT_EQ(stored(), c.after);
  }
  // A sequence-only change still re-queues the record for repair.
  exec("DELETE FROM e2ee_witness_repair_pending");
  ASSERT_TRUE(witness_record_upsert(conn(), version(2, b, "p2", 60)).has_value());
  EXPECT_EQ(rows("SELECT record_id, generation FROM e2ee_witness_repair_pending"), std::vector<std::string>{"r|1"});
  // The payload kept for the older version was archived and pruned again (nothing names it).
  EXPECT_EQ(archive(), std::vector<std::string>{"w|r|p2"});
  auto bad = version(3, a, "p3", 61);
  bad.payload_hash = h("p4");
  EXPECT_EQ(error_text(witness_record_upsert(conn(), bad)), "encrypted replica rollback was detected");
  EXPECT_EQ(witness_record_upsert(conn(), version(3, a, "", 61)).error().kind(), Kind::RollbackDetected);
  EXPECT_EQ(stored(), "2|" + b + "|" + h("p2") + "|60");
}

TEST_F(WitnessTest, AcknowledgementClearsTheUploadEntryUnlessTheLocalStateMovedOn) {
  put_replica("r", "w", "p1");
  ASSERT_TRUE(replica_local_state_insert(conn(), state("r", "w", "p1", 1)).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_pending"), 1);
  EXPECT_FALSE(*witness_local_state_any(conn(), "v"));
  EXPECT_TRUE(*witness_local_state_any(conn(), "w"));
  ASSERT_TRUE(witness_record_upsert(conn(), version(1, std::string(32, 'a'), "p1", 0)).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_pending"), 0);
  put_replica("r", "w", "p2");
  ASSERT_TRUE(replica_local_state_insert(conn(), state("r", "w", "p2", 2)).has_value());
  ASSERT_TRUE(witness_record_upsert(conn(), version(1, std::string(32, 'a'), "p1", 3)).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_witness_pending"), 1);
}

TEST_F(WitnessTest, RepairQueueCountsWitnessedEntriesAndConsumesByGeneration) {
  exec("DELETE FROM e2ee_witness_repair_pending");
  const std::string a(32, 'a');
  ASSERT_TRUE(witness_record_upsert(conn(), {"w", "known", a, e2ee::e2ee_payload_hash("p"), "p", 1, 1}).has_value());
  exec("INSERT INTO e2ee_witness_repair_pending (record_id, workspace_id) VALUES ('unwitnessed', 'w')");
  int checks = 0;
  auto never = [&] {
    ++checks;
    return false;
  };
  // Witnessed but missing from the replica: counts only when missing records are restored.
  EXPECT_TRUE(*witness_repair_pending_any(conn(), {"w"}, true, never));
  EXPECT_FALSE(*witness_repair_pending_any(conn(), {"w"}, false, never));
  put_replica("known", "w", "p");
  EXPECT_TRUE(*witness_repair_pending_any(conn(), {"w"}, false, never));
  EXPECT_FALSE(*witness_repair_pending_any(conn(), {"v"}, true, never));
  EXPECT_EQ(checks, 8);
  EXPECT_FALSE(*witness_repair_pending_any(conn(), {}, true, never));
  EXPECT_EQ(checks, 9);  // consulted first even for no workspaces
  EXPECT_EQ(error_text(witness_repair_pending_any(conn(), {"w"}, true, [] { return true; })),
            "encrypted replica operation was cancelled");
  int calls = 0;
  EXPECT_EQ(witness_repair_pending_any(conn(), {"w"}, true, [&] { return ++calls == 2; }).error().kind(),
            Kind::Cancelled);

  const auto generation = integer("SELECT generation FROM e2ee_witness_repair_pending WHERE record_id = 'known'");
  put_replica("known", "w", "p-changed");  // changed again after the page was read
  EXPECT_EQ(*witness_repair_consume(conn(), {{"known", generation}, {"unwitnessed", 1}, {"absent", 1}}), 1u);
  EXPECT_EQ(rows("SELECT record_id FROM e2ee_witness_repair_pending"), std::vector<std::string>{"known"});
  EXPECT_EQ(*witness_repair_consume(conn(), {}), 0u);
}

}  // namespace
}  // namespace db_app::testing
