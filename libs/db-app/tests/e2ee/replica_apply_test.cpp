#include <gtest/gtest.h>

#include <random>

#include "replica_apply_fixture.hpp"

namespace db_app::testing {
namespace {

using nlohmann::json;

constexpr const char* kWs = "w";

class ApplyTest : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    receiver_.emplace(conn());
  }
  Device& receiver() { return *receiver_; }
  const e2ee::WorkspaceKey& key() const { return rings_.at(kWs).current; }

  ReplicaApplyOutcome page(bool require_witness = false, std::uint64_t groups = 16,
                           std::uint64_t bytes = kReplicaApplyBytes) {
    auto result = replica_apply_page(conn(), rings_, receiver().context_, require_witness, groups, bytes);
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return result.value_or(ReplicaApplyOutcome{});
  }
  std::string seal(const Sealed& s, bool witnessed = true) { return put_sealed(conn(), kWs, key(), s, witnessed); }
  std::vector<std::string> pending() { return rows("SELECT record_id FROM e2ee_replica_pending ORDER BY 1"); }
  std::vector<std::string> parked() {
    return rows("SELECT reason, table_name, field_name FROM e2ee_parked_records ORDER BY 1, 2, 3");
  }
  // A tag row as another device sends it: marker and name.
  void remote_tag(const std::string& id, const std::string& name, std::uint64_t revision = 1,
                  std::optional<std::uint64_t> edited = 1000, const std::string& writer = std::string(32, 'b')) {
    seal({"tags", id, "$row", true, revision, writer, edited});
    seal({"tags", id, "name", name, revision, writer, edited});
  }

  WorkspaceKeyRings rings_ = rings_with(kWs, ring_of(1));
  std::optional<Device> receiver_;
};

TEST_F(ApplyTest, RowsPublishedByAnotherDeviceArriveWhole) {
  Device sender;
  sender.exec("INSERT INTO action_items (id, workspace_id, text) VALUES ('a1', 'w', 'call back');"
              "INSERT INTO session_documents (id, workspace_id, session_id, title, body) VALUES "
              "('d1', 'w', 's1', 'Plan', '{\"type\":\"doc\",\"content\":[]}')");
  sender.publish(rings_);
  sender.send_to(receiver(), rings_);
  const auto records = integer("SELECT count(*) FROM e2ee_records");
  const auto outcome = page(true);
  EXPECT_EQ(outcome.applied_fields, static_cast<std::uint64_t>(records));
  EXPECT_FALSE(outcome.remaining);
  EXPECT_EQ(plain_rows(receiver(), {"action_items", "session_documents"}),
            plain_rows(sender, {"action_items", "session_documents"}));
  // Written under the guard: nothing queued for publishing, no guard left, the queue drained.
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  EXPECT_EQ(pending(), std::vector<std::string>{});
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_local_state"), records);
  // The same records again change nothing.
  exec("UPDATE e2ee_replica_pending SET generation = generation");  // no-op
  EXPECT_EQ(page(true), ReplicaApplyOutcome{});

  // An edit on the sender travels as its changed fields.
  sender.exec("UPDATE action_items SET text = 'done' WHERE id = 'a1'");
  sender.publish(rings_);
  sender.send_to(receiver(), rings_);
  const auto edit = page(true);
  EXPECT_GE(edit.applied_fields, 2u);  // the marker, the text and the bookkeeping columns the edit stamped
  EXPECT_EQ(text("SELECT text FROM action_items"), "done");
  EXPECT_EQ(plain_rows(receiver(), {"action_items"}), plain_rows(sender, {"action_items"}));
}

TEST_F(ApplyTest, PreconditionsAndLimitsOfAPage) {
  remote_tag("a", "A");
  EXPECT_EQ(replica_apply_page(conn(), {}, receiver().context_, false, 16, 100).value(), ReplicaApplyOutcome{});
  EXPECT_EQ(replica_apply_page(conn(), rings_, receiver().context_, false, 0, 100).value(), ReplicaApplyOutcome{});
  EXPECT_EQ(replica_apply_page(conn(), rings_, receiver().context_, false, 16, 0).value(), ReplicaApplyOutcome{});
  EXPECT_EQ(receiver().checkpoints.load(), 0u);
  EXPECT_EQ(pending().size(), 2u);

  // 17 row groups and a limit of 16: the first 16 in key order, the 17th stays queued.
  exec("DELETE FROM e2ee_records");
  for (int i = 0; i < 17; ++i) remote_tag("r" + std::string(1, static_cast<char>('a' + i)), "n");
  std::vector<int> yields;
  auto first = replica_apply_page(conn(), rings_, receiver().context_, false, 16, kReplicaApplyBytes,
                                  [&] { yields.push_back(1); });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->applied_fields, 32u);
  EXPECT_TRUE(first->remaining);
  EXPECT_EQ(yields.size(), 15u);  // between row groups, never before the first
  EXPECT_EQ(rows("SELECT id FROM tags WHERE id LIKE 'r%' ORDER BY id").size(), 16u);
  EXPECT_EQ(text("SELECT count(*) FROM tags WHERE id = 'rq'"), "0");
  EXPECT_FALSE(page().remaining);
  EXPECT_EQ(text("SELECT count(*) FROM tags WHERE id = 'rq'"), "1");
}

TEST_F(ApplyTest, ByteBudgetOfThePageAndOversizedRecords) {
  const std::string big(6 * 1024, 'x');
  remote_tag("a", big);
  remote_tag("b", big);
  // A budget that holds one row: the first is applied, the second waits for the next page.
  auto first = page(false, 16, 12 * 1024);
  EXPECT_TRUE(first.remaining);
  EXPECT_EQ(first.applied_fields, 2u);
  EXPECT_EQ(page(false, 16, 12 * 1024).applied_fields, 2u);
  // A record over the whole budget is parked "too_large" without being opened.
  const auto id = seal({"tags", "c", "name", std::string(17 * 1024 * 1024, 'y')});
  const auto outcome = page();
  EXPECT_EQ(outcome.parked_records, 1u);
  EXPECT_EQ(parked(), std::vector<std::string>{"too_large||"});
  EXPECT_EQ(text("SELECT count(*) FROM e2ee_replica_pending WHERE record_id = '" + id + "'"), "0");
}

TEST_F(ApplyTest, RecordsThisBuildCannotApplyAreParkedAndTheRestGoesOn) {
  const auto other = key_of(9);
  seal({"nope", "x", "$row", true});                        // unknown table
  seal({"tags", "x", "colour", "red"});                     // unknown field
  seal({"tags", "x", "id", "y"});                           // a key column
  seal({"tags", "x", "name", nullptr, 1, std::string(32, 'b'), 1, true});  // a field tombstone
  seal({"transcripts", "t", "words_json#n", 3.0});          // a count that is not an integer literal
  seal({"transcripts", "u", "words_json#n", -1});
  put_sealed(conn(), kWs, other, {"tags", "later", "$row", true});       // a key the ring lacks (yet)
  put_sealed(conn(), kWs, other, {"tags", "later", "name", "granted"});
  const auto flipped = seal({"tags", "f", "name", "flip"});
  exec("UPDATE e2ee_records SET payload = replace(payload, '\"ciphertext\":\"', '\"ciphertext\":\"A') WHERE id = '" +
       flipped + "'");
  remote_tag("ok", "fine");
  const auto outcome = page();
  EXPECT_EQ(outcome.parked_records, 9u);
  EXPECT_EQ(parked(), (std::vector<std::string>{"invalid|tags|id", "invalid|tags|name", "invalid|transcripts|words_json#n",
                                                "invalid|transcripts|words_json#n", "unavailable_key||",
                                                "unavailable_key||", "unknown_field|tags|colour",
                                                "unknown_table|nope|$row", "unopenable||"}));
  EXPECT_EQ(text("SELECT name FROM tags WHERE id = 'ok'"), "fine");
  EXPECT_EQ(pending(), std::vector<std::string>{});
  EXPECT_FALSE(outcome.remaining);

  // The key is granted later: the ring gains it, the parked records go back into the queue and apply.
  e2ee::e2ee_key_ring_add_previous(rings_.at(kWs), other.clone());
  auto requeued = replica_requeue_unavailable_key(conn(), kWs);
  ASSERT_TRUE(requeued.has_value());
  EXPECT_EQ(*requeued, 2u);
  EXPECT_EQ(page().applied_fields, 2u);
  EXPECT_EQ(text("SELECT name FROM tags WHERE id = 'later'"), "granted");
}

}  // namespace
}  // namespace db_app::testing
