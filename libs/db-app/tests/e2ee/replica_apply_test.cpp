#include <gtest/gtest.h>

#include <random>

#include "db-app/e2ee/witness_repair.hpp"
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
  EXPECT_EQ(outcome.consumed_entries, static_cast<std::uint64_t>(records));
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
  seal({"tags", "v", "name", json::array({1, 2})});          // a value no column can hold
  seal({"tags", "v", "$row", true, std::uint64_t{1} << 63}); // a revision beyond the local state's range
  put_sealed(conn(), kWs, other, {"tags", "later", "$row", true});       // a key the ring lacks (yet)
  put_sealed(conn(), kWs, other, {"tags", "later", "name", "granted"});
  const auto flipped = seal({"tags", "f", "name", "flip"});
  exec("UPDATE e2ee_records SET payload = replace(payload, '\"ciphertext\":\"', '\"ciphertext\":\"A') WHERE id = '" +
       flipped + "'");
  remote_tag("ok", "fine");
  const auto outcome = page();
  EXPECT_EQ(outcome.parked_records, 11u);
  EXPECT_EQ(parked(), (std::vector<std::string>{"invalid|tags|$row", "invalid|tags|name", "invalid|tags|name",
                                                "invalid|transcripts|words_json#n", "invalid|transcripts|words_json#n",
                                                "unavailable_key||", "unavailable_key||", "unknown_field|tags|colour",
                                                "unknown_field|tags|id", "unknown_table|nope|$row", "unopenable||"}));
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


// The row presence step: the row's "$row" record against the plain row and its local state.
TEST_F(ApplyTest, RowPresenceSequences) {
  const std::string b(32, 'b');
  // Rows present before the case: applied from a first version each.
  for (const char* id : {"b", "c", "e"}) remote_tag(id, "v1");
  seal({"tags", "a", "$row", nullptr, 1, b, 1000, true});  // a deleted marker for a row never seen
  EXPECT_EQ(page().applied_fields, 7u);                    // 3 x (marker + name), and the tombstone (C)
  EXPECT_EQ(text("SELECT count(*) FROM tags WHERE id = 'a'"), "0");
  exec("INSERT INTO tags (id, workspace_id, name) VALUES ('d', 'other', 'theirs')");  // the id of D is taken
  exec("UPDATE tags SET name = 'mine' WHERE id IN ('b', 'e')");                         // unpublished local edits
  exec("DELETE FROM e2ee_dirty_rows");

  seal({"tags", "a", "name", "late", 1, b, 1000});           // A: unchanged tombstone: finished unapplied
  seal({"tags", "b", "$row", nullptr, 2, b, 2000, true});    // B: deleted remotely over a local edit: deferred
  seal({"tags", "c", "$row", nullptr, 2, b, 2000, true});    // C: deleted remotely, no local change: deleted
  remote_tag("d", "new");                                    // D: created, but the id is taken: deferred
  seal({"tags", "e", "$row", true, 2, b, 2000});             // E: present over local changes: state written
  seal({"tags", "f", "$row", true, 1, b, 1000});             // D then E: a new row from its marker alone
  const auto outcome = page();
  EXPECT_EQ(outcome.applied_fields, 3u);                     // C, E, f
  EXPECT_EQ(outcome.skipped_local_changes, 2u + 2u);         // B (marker + name), D (marker + name)
  EXPECT_EQ(rows("SELECT id, workspace_id, name FROM tags ORDER BY id"),
            (std::vector<std::string>{"b|w|mine", "d|other|theirs", "e|w|mine", "f|w|"}));
  // What stays queued: the deferred rows' records; A's record was consumed.
  EXPECT_EQ(pending().size(), 3u);  // B's marker, D's marker and name
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  // The deleted state of C is recorded: the same tombstone again changes nothing.
  const auto c_marker = e2ee::e2ee_field_id(key(), "tags", "c", "$row");
  EXPECT_EQ(text("SELECT value_tag FROM e2ee_local_state WHERE record_id = '" + c_marker + "'"),
            e2ee::e2ee_value_tag(key(), "tags", "c", "$row", true, nullptr));
}

// Concurrent edits of one field, each case on a row of its own: the local value unchanged since it
// was last applied (ties to the received value) or edited and unpublished (ties to the local edit).
TEST_F(ApplyTest, ConcurrentEditsDecidedByEditTimeAndWriter) {
  const std::string b(32, 'b'), a(32, 'a'), c(32, 'c');
  auto writer = replica_writer_id(conn());
  ASSERT_TRUE(writer.has_value());
  const std::string me = *writer;
  const std::string above_me = std::string(32, 'f') == me ? me : std::string(32, 'f');
  struct Case {
    const char* row;
    bool edited_locally;
    std::optional<std::uint64_t> received_time;
    std::string received_writer;
    bool dirty_time = true;
    const char* expected_value;  // the plain value afterwards
    const char* conflict;        // "remote", "local" or ""
    bool left_queued;
  };
  const std::vector<Case> cases = {
      {"u-newer", false, 2000, b, true, "v2", "", false},
      {"u-older", false, 500, b, true, "v1", "remote", false},
      {"u-tie-greater-writer", false, 1000, c, true, "v2", "", false},
      {"u-tie-same-writer", false, 1000, b, true, "v2", "", false},
      {"u-tie-smaller-writer", false, 1000, a, true, "v1", "remote", false},
      {"u-no-time", false, std::nullopt, a, true, "v2", "", false},
      {"e-newer", true, 2000, b, true, "v2", "local", false},
      {"e-older", true, 1000, b, true, "mine", "remote", true},
      {"e-tie-greater-writer", true, 1500, above_me, true, "v2", "local", false},
      {"e-tie-same-writer", true, 1500, me, true, "mine", "remote", true},
      {"e-no-time", true, std::nullopt, b, true, "mine", "remote", true},
      {"e-no-dirty-row", true, 2000, b, false, "mine", "remote", true},
  };
  for (const auto& k : cases) remote_tag(k.row, "v1", 1, 1000, b);
  ASSERT_EQ(page().applied_fields, 2 * cases.size());
  for (const auto& k : cases) {
    if (!k.edited_locally) continue;
    exec(std::string("UPDATE tags SET name = 'mine' WHERE id = '") + k.row + "'");
    exec(std::string(k.dirty_time ? "UPDATE e2ee_dirty_rows SET dirtied_at_ms = 1500" : "DELETE FROM e2ee_dirty_rows") +
         " WHERE row_id = '" + k.row + "'");
  }
  std::map<std::string, std::string> record_of;
  for (const auto& k : cases)
    record_of[k.row] = seal({"tags", k.row, "name", "v2", 2, k.received_writer, k.received_time});
  const auto outcome = page();
  std::uint64_t conflicts = 0, left = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.row);
    const std::string row = k.row, id = record_of[row];
    EXPECT_EQ(text("SELECT name FROM tags WHERE id = '" + row + "'"), k.expected_value);
    const auto payload_hash = text("SELECT payload_hash FROM e2ee_replica_payload_hashes WHERE record_id = '" + id + "'");
    std::vector<std::string> expected_conflicts;
    if (std::string(k.conflict) == "remote")
      expected_conflicts.push_back(id + ":" + payload_hash + "|remote|" + k.received_writer + "|2|" +
                                   (k.received_time ? std::to_string(*k.received_time) : "<null>") + "|\"v2\"");
    if (std::string(k.conflict) == "local")
      expected_conflicts.push_back(id + ":local:" + e2ee::e2ee_value_tag(key(), "tags", row, "name", false, "mine") +
                                   "|local|" + me + "|1|1500|\"mine\"");
    EXPECT_EQ(rows("SELECT id, lost_side, writer_id, revision, edited_at_ms, value_json FROM e2ee_field_conflicts "
                   "WHERE row_id = '" + row + "'"),
              expected_conflicts);
    EXPECT_EQ(text("SELECT count(*) FROM e2ee_replica_pending WHERE record_id = '" + id + "'"), k.left_queued ? "1" : "0");
    conflicts += expected_conflicts.size();
    left += k.left_queued ? 1 : 0;
    if (!k.edited_locally && std::string(k.conflict) == "remote") {
      // The local value stays and is published again above the received revision.
      EXPECT_EQ(text("SELECT revision || '|' || republish FROM e2ee_local_state WHERE record_id = '" + id + "'"), "2|1");
      EXPECT_EQ(text("SELECT count(*) FROM e2ee_dirty_rows WHERE row_id = '" + row + "'"), "1");
    }
  }
  EXPECT_EQ(outcome.recorded_conflicts, conflicts);
  EXPECT_EQ(outcome.skipped_local_changes, left);
  // Deciding the same versions again records no second conflict row.
  const auto again = page();
  EXPECT_EQ(again.recorded_conflicts, 0u);
  EXPECT_EQ(again.skipped_local_changes, left);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_field_conflicts"), static_cast<std::int64_t>(conflicts));
}

TEST_F(ApplyTest, AnOlderRevisionAfterANewerOneRestoresTheLocalPayload) {
  seal({"tags", "t", "$row", true, 1});
  const auto id = seal({"tags", "t", "name", "third", 3, std::string(32, 'b'), std::nullopt});
  page();
  const auto newer = text("SELECT payload FROM e2ee_records WHERE id = '" + id + "'");
  seal({"tags", "t", "name", "second", 2, std::string(32, 'b'), std::nullopt});  // a rolled-back replica
  const auto outcome = page();
  EXPECT_EQ(outcome.rejected_rollbacks, 1u);
  EXPECT_EQ(outcome.applied_fields, 0u);
  EXPECT_EQ(text("SELECT payload FROM e2ee_records WHERE id = '" + id + "'"), newer);
  EXPECT_EQ(text("SELECT name FROM tags"), "third");
  // The restore queued the record again; the next page finds it current and only consumes it.
  EXPECT_EQ(page(), ReplicaApplyOutcome{.consumed_entries = 1});
  EXPECT_EQ(pending(), std::vector<std::string>{});
}

TEST_F(ApplyTest, RequireWitnessAppliesOnlyWitnessedVersions) {
  seal({"tags", "t", "$row", true}, false);
  seal({"tags", "t", "name", "unconfirmed"}, false);
  const auto outcome = page(true);
  EXPECT_EQ(outcome.rejected_unwitnessed, 2u);
  EXPECT_EQ(pending(), std::vector<std::string>{});
  EXPECT_EQ(integer("SELECT count(*) FROM tags"), 0);
  // The witness confirms the versions: its rows queue the records again.
  exec("INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) "
       "SELECT workspace_id, record_id, 1, '" + std::string(32, 'b') + "', payload_hash FROM e2ee_replica_payload_hashes");
  EXPECT_EQ(page(true).applied_fields, 2u);
  EXPECT_EQ(text("SELECT name FROM tags"), "unconfirmed");
}

TEST_F(ApplyTest, RowsOfAnInactiveLibraryWaitWhileTheOthersApply) {
  remote_tag("first", "one");
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, active) VALUES ('w', 'lib', 0)");
  const auto outcome = page();
  EXPECT_EQ(outcome.skipped_inactive_routes, 1u);
  EXPECT_TRUE(outcome.remaining);
  EXPECT_EQ(pending().size(), 2u);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  exec("UPDATE local_library_connections SET active = 1");
  EXPECT_EQ(page().applied_fields, 2u);
  EXPECT_EQ(text("SELECT workspace_id || '|' || name FROM tags"), "lib|one");
}

TEST_F(ApplyTest, EveryNonKeyColumnOfTheReplicatedTablesCanBeLeftToItsDefault) {
  for (const auto table : kReplicatedTables) {
    SCOPED_TRACE(std::string(table));
    EXPECT_EQ(rows("SELECT name FROM pragma_table_info('" + std::string(table) +
                   "') WHERE \"notnull\" = 1 AND dflt_value IS NULL AND pk = 0 AND name NOT IN ('id', 'workspace_id')"),
              std::vector<std::string>{});
    ASSERT_TRUE(replica_row_create(conn(), table, kWs, "stub").has_value());
  }
}

json paragraph(const std::string& text) {
  return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}
std::string doc_of(std::initializer_list<std::string> blocks) {
  json doc = {{"type", "doc"}, {"content", json::array()}};
  for (const auto& b : blocks) doc["content"].push_back(paragraph(b));
  return doc.dump();
}

// Note bodies edited on two devices: disjoint edits merge cleanly, an overlapping edit keeps the
// winning side's block and the losing body as a conflict row; both devices end with the same body.
TEST_F(ApplyTest, NoteBodiesEditedOnTwoDevicesMergeAndEndEqual) {
  Device a;
  Device& b = receiver();
  auto set_body = [](Device& device, const std::string& body, int dirty_time) {
    device.exec("UPDATE session_documents SET body = '" + body + "' WHERE id = 'd'");
    device.exec("UPDATE e2ee_dirty_rows SET dirtied_at_ms = " + std::to_string(dirty_time));
  };
  auto body = [](Device& device) { return device.rows("SELECT body FROM session_documents WHERE id = 'd'").at(0); };
  a.exec("INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES ('d', 'w', 's', '" +
         doc_of({"one", "two", "three"}) + "')");
  a.exec("UPDATE e2ee_dirty_rows SET dirtied_at_ms = 100");
  a.publish(rings_);
  a.send_to(b, rings_);
  b.apply_all(rings_);
  ASSERT_EQ(body(b), doc_of({"one", "two", "three"}));

  // Each case edits the body on both devices (this device, b, with the later edit time in the last
  // case), applies a's version here, then sends the result back: both end with the expected body.
  struct Case {
    const char* name;
    std::string a_body, b_body, merged;
    bool conflict;  // a region both changed differently: a's whole body kept as a conflict row
  };
  const std::vector<Case> cases = {
      {"different blocks", doc_of({"ONE", "two", "three"}), doc_of({"one", "two", "THREE"}),
       doc_of({"ONE", "two", "THREE"}), false},
      {"insertions on both sides", doc_of({"ONE", "a1", "two", "THREE"}), doc_of({"ONE", "two", "b1", "THREE"}),
       doc_of({"ONE", "a1", "two", "b1", "THREE"}), false},
      {"the same change on both", doc_of({"ONE", "a1", "TWO", "b1", "THREE"}),
       doc_of({"ONE", "a1", "TWO", "b1", "THREE"}), doc_of({"ONE", "a1", "TWO", "b1", "THREE"}), false},
      {"the same block changed differently", doc_of({"ONE", "a1", "two from a", "b1", "THREE"}),
       doc_of({"ONE", "a1", "two from b", "b1", "THREE"}), doc_of({"ONE", "a1", "two from b", "b1", "THREE"}), true},
  };
  int time = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_body(a, c.a_body, time += 10);
    a.publish(rings_);
    set_body(b, c.b_body, c.conflict ? time + 5 : time - 5);
    a.send_to(b, rings_);
    const auto outcome = b.apply_all(rings_);
    EXPECT_EQ(body(b), c.merged);
    EXPECT_EQ(rows("SELECT lost_side, value_json FROM e2ee_field_conflicts WHERE field_name = 'body'"),
              c.conflict ? std::vector<std::string>{"remote|" + json(c.a_body).dump()} : std::vector<std::string>{});
    EXPECT_EQ(outcome.merged_values, 1u);
    b.publish(rings_);
    b.send_to(a, rings_);
    a.apply_all(rings_);
    EXPECT_EQ(body(a), body(b));
  }
  EXPECT_EQ(plain_rows(a, {"session_documents"}), plain_rows(b, {"session_documents"}));
}

// Transcript words in chunks of 256: applied once the count and every chunk below it are there, in
// whatever order they arrive.
TEST_F(ApplyTest, ChunkedWordsAreReassembledOnceComplete) {
  json words = json::array();
  for (int i = 0; i < 600; ++i) words.push_back({{"text", "w" + std::to_string(i)}});
  std::vector<Sealed> chunks;
  for (int k = 0; k < 3; ++k) {
    json chunk = json::array();
    for (int i = 256 * k; i < std::min(600, 256 * (k + 1)); ++i) chunk.push_back(words[static_cast<std::size_t>(i)]);
    chunks.push_back({"transcripts", "t", "words_json#" + std::to_string(k), chunk});
  }
  seal({"transcripts", "t", "$row", true});
  seal(chunks[2]);
  auto first = page();  // chunk 2 without its count: nothing of the column
  EXPECT_EQ(first.incomplete_chunk_columns, 1u);
  EXPECT_EQ(first.skipped_local_changes, 1u);
  EXPECT_EQ(text("SELECT words_json FROM transcripts"), "[]");
  seal({"transcripts", "t", "words_json#n", 3});
  seal(chunks[0]);
  auto second = page();  // chunk 1 is missing: the column's records stay queued
  EXPECT_EQ(second.incomplete_chunk_columns, 1u);
  EXPECT_EQ(second.skipped_local_changes, 3u);
  EXPECT_EQ(pending().size(), 3u);
  seal(chunks[1]);
  auto third = page();
  EXPECT_EQ(third.incomplete_chunk_columns, 0u);
  EXPECT_EQ(third.applied_fields, 4u);  // three chunks and the count
  EXPECT_EQ(json::parse(text("SELECT words_json FROM transcripts")), words);
  EXPECT_EQ(pending(), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT field_name FROM e2ee_local_state WHERE table_name = 'transcripts' ORDER BY 1"),
            (std::vector<std::string>{"$row", "words_json#0", "words_json#1", "words_json#2", "words_json#n"}));
  // Shorter words from the other device: one chunk; the local state of chunks 1 and 2 goes.
  seal({"transcripts", "t", "words_json#n", 1, 2, std::string(32, 'b'), 5000});
  seal({"transcripts", "t", "words_json#0", json::array({{{"text", "only"}}}), 2, std::string(32, 'b'), 5000});
  EXPECT_EQ(page().applied_fields, 2u);
  EXPECT_EQ(text("SELECT words_json FROM transcripts"), R"([{"text":"only"}])");
  EXPECT_EQ(rows("SELECT field_name FROM e2ee_local_state WHERE table_name = 'transcripts' ORDER BY 1"),
            (std::vector<std::string>{"$row", "words_json#0", "words_json#n"}));
}

// The same words arriving in other orders, each record on a page of its own, end the same.
TEST_F(ApplyTest, ChunkedWordsInAnyArrivalOrder) {
  json words = json::array();
  for (int i = 0; i < 600; ++i) words.push_back(i);
  auto chunk = [&](int k) {
    return json(std::vector<json>(words.begin() + 256 * k, words.begin() + std::min(600, 256 * (k + 1))));
  };
  const std::vector<std::vector<int>> orders = {{-1, 0, 1, 2}, {2, 1, 0, -1}, {1, -1, 2, 0}};  // -1: the count
  for (std::size_t o = 0; o < orders.size(); ++o) {
    const auto row = "t" + std::to_string(o);
    seal({"transcripts", row, "$row", true});
    for (const int k : orders[o]) {
      seal(k < 0 ? Sealed{"transcripts", row, "words_json#n", 3} : Sealed{"transcripts", row, "words_json#" + std::to_string(k), chunk(k)});
      page();
    }
    EXPECT_EQ(json::parse(text("SELECT words_json FROM transcripts WHERE id = '" + row + "'")), words) << row;
  }
  EXPECT_EQ(pending(), std::vector<std::string>{});
}

// A count naming far more chunks than the budget can hold parks the row instead of loading them.
TEST_F(ApplyTest, AChunkCountBeyondTheBudgetParksTheRow) {
  seal({"transcripts", "t", "$row", true});
  seal({"transcripts", "t", "words_json#n", 2000000});
  const auto outcome = page();
  EXPECT_EQ(outcome.parked_records, 2u);
  EXPECT_EQ(parked(), (std::vector<std::string>{"too_large|transcripts|", "too_large|transcripts|"}));
}

// A ring of many keys: the row's candidate ids (every field under every key) exceed SQLite's
// parameter limit and are looked up in batches.
TEST_F(ApplyTest, CandidateIdsBeyondTheParameterLimitAreBatched) {
  auto ring = ring_of(1);
  for (int i = 0; i < 1500; ++i) {
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = static_cast<std::uint8_t>(i);
    bytes[1] = static_cast<std::uint8_t>(i >> 8);
    bytes[2] = 0x5a;
    ring.earlier.push_back(
        e2ee::e2ee_workspace_key_from_bytes(e2ee::KeyBytes(std::span<const std::uint8_t, 32>(bytes))));
  }
  const auto columns = integer("SELECT count(*) FROM pragma_table_info('sessions')");
  ASSERT_GT((columns - 1) * 1501, 32766);
  rings_ = rings_with(kWs, std::move(ring));
  seal({"sessions", "s", "$row", true});
  seal({"sessions", "s", "title", "Weekly"});
  EXPECT_EQ(page().applied_fields, 2u);
  EXPECT_EQ(text("SELECT title FROM sessions"), "Weekly");
}

// A received session deletion is reconciled in the row's transaction: it stands when the deleting
// device saw the session's current content, and is withdrawn when content changed since.
TEST_F(ApplyTest, ReceivedSessionDeletionsStandOrAreWithdrawn) {
  const std::string deleted_at = "2026-03-01T10:00:00.000Z";
  for (const char* s : {"current", "stale"}) {
    seal({"sessions", s, "$row", true});
    seal({"sessions", s, "title", "Plan"});
    seal({"action_items", std::string("i-") + s, "$row", true});
    seal({"action_items", std::string("i-") + s, "session_id", s});
  }
  page();
  exec("UPDATE action_items SET text = 'changed after the deletion was decided' WHERE id = 'i-stale'");
  exec("DELETE FROM e2ee_dirty_rows");
  for (const std::string s : {"current", "stale"}) {
    // What the deleting device had in front of it: the current versions, and for "stale" an older one.
    auto observed = json::parse(text("SELECT json_group_object(content_id, '' || content_version) FROM "
                                     "session_content_observations WHERE session_id = '" + s + "'"));
    if (s == "stale")
      for (auto& [content, version] : observed.items()) version = "0";
    const json context = {{"version", 1}, {"deletedAt", deleted_at}, {"observed", observed}};
    seal({"sessions", s, "deletion_context", context.dump(), 2});
    seal({"sessions", s, "deleted_at", deleted_at, 2});
  }
  page();
  EXPECT_EQ(rows("SELECT id, coalesce(deleted_at, 'live') FROM sessions ORDER BY id"),
            (std::vector<std::string>{"current|" + deleted_at, "stale|live"}));
  EXPECT_EQ(rows("SELECT id, coalesce(deleted_at, 'live') FROM action_items ORDER BY id"),
            (std::vector<std::string>{"i-current|" + deleted_at, "i-stale|live"}));
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
}

// Two devices edit, delete and bring back the same rows in seeded random order, exchanging their
// records both ways in random order, partly and twice over; once everything is delivered both hold
// the same plain rows.
TEST_F(ApplyTest, TwoDevicesConvergeUnderRandomInterleavings) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    Device a, b;
    std::array<Device*, 2> devices = {&a, &b};
    const std::vector<std::string> ids = {"r1", "r2", "r3"};
    std::int64_t clock = 1000;
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::map<Device*, std::set<std::string>> delivered;  // what each device already received
    auto exchange = [&](Device& from, Device& to, bool partly) {
      from.publish(rings_);
      auto records = from.rows("SELECT id || char(1) || workspace_id || char(1) || payload FROM e2ee_records");
      std::shuffle(records.begin(), records.end(), random);
      for (const auto& line : records) {
        if (delivered[&to].contains(line) || (partly && pick(10) < 3)) continue;
        delivered[&to].insert(line);
        const auto x = line.find('\1'), y = line.find('\1', x + 1);
        for (std::size_t copies = pick(4) == 0 ? 2 : 1; copies > 0; --copies)
          Device::deliver(to, rings_, line.substr(0, x), line.substr(x + 1, y - x - 1), line.substr(y + 1));
      }
      to.apply_all(rings_);
    };
    for (const auto& id : ids) a.exec("INSERT INTO action_items (id, workspace_id, text) VALUES ('" + id + "', 'w', 'start')");
    exchange(a, b, false);
    for (int step = 0; step < 40; ++step) {
      Device& d = *devices[pick(2)];
      const auto& id = ids[pick(ids.size())];
      const bool exists = !d.rows("SELECT 1 FROM action_items WHERE id = '" + id + "'").empty();
      switch (pick(5)) {
        case 0:
        case 1:
          if (exists) d.exec("UPDATE action_items SET text = 'edit " + std::to_string(step) + "' WHERE id = '" + id + "'");
          break;
        case 2:
          if (exists) d.exec("DELETE FROM action_items WHERE id = '" + id + "'");
          else d.exec("INSERT INTO action_items (id, workspace_id, text) VALUES ('" + id + "', 'w', 'back " +
                      std::to_string(step) + "')");
          break;
        default: exchange(d, &d == &a ? b : a, true);
      }
      // Edit times from a clock that sometimes stands still, so ties are decided by writer ids.
      if (pick(3) != 0) clock += 1;
      d.exec("UPDATE e2ee_dirty_rows SET dirtied_at_ms = " + std::to_string(clock) + " WHERE dirtied_at_ms > " +
             std::to_string(clock));
    }
    auto settled = [&] {
      for (Device* d : devices)
        if (!d->rows("SELECT 1 FROM e2ee_dirty_rows UNION ALL SELECT 1 FROM e2ee_replica_pending").empty()) return false;
      return true;
    };
    for (int round = 0; round < 8 && !(round > 0 && settled()); ++round) {
      exchange(a, b, false);
      exchange(b, a, false);
    }
    EXPECT_TRUE(settled());

    EXPECT_EQ(plain_rows(a, {"action_items"}), plain_rows(b, {"action_items"}));
    for (Device* d : devices) {
      EXPECT_EQ(d->rows("SELECT * FROM e2ee_apply_guard"), std::vector<std::string>{});
      EXPECT_EQ(d->rows("SELECT table_name, row_id FROM e2ee_dirty_rows"), std::vector<std::string>{});
    }
  }
}

// The run: the witness repair page first when one is given, then one page of witnessed versions.
TEST_F(ApplyTest, TheRunRepairsFirstThenAppliesOnlyWitnessedVersions) {
  remote_tag("seen", "ok");
  seal({"tags", "unseen", "$row", true}, false);
  std::vector<std::string> order;
  auto repaired = replica_apply_run(conn(), rings_, receiver().context_, [&]() -> ReplicaResult<ReplicaRepairStep> {
    order.push_back(pending().size() == 3 ? "repair before the page" : "repair after the page");
    return ReplicaRepairStep{5, true};
  });
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(order, std::vector<std::string>{"repair before the page"});
  EXPECT_EQ(repaired->applied_fields, 2u);
  EXPECT_EQ(repaired->rejected_unwitnessed, 1u);
  EXPECT_EQ(repaired->repaired_witness_records, 5u);
  EXPECT_TRUE(repaired->remaining_witness_repairs);
  EXPECT_TRUE(repaired->remaining);  // the repair page left work
  // A failing repair page ends the run before the page; without one the run only applies.
  auto failed = replica_apply_run(conn(), rings_, receiver().context_,
                                  [] { return ReplicaResult<ReplicaRepairStep>(replica_fail(ReplicaError::Kind::RollbackDetected)); });
  EXPECT_EQ(error_text(failed), "encrypted replica rollback was detected");
  auto plain = replica_apply_run(conn(), rings_, receiver().context_);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->remaining);
  receiver().cancel.cancel();
  EXPECT_EQ(error_text(replica_apply_run(conn(), rings_, receiver().context_)), "encrypted replica operation was cancelled");
}

// With the real repair page: records the witness holds but the replica lacks are restored first and
// applied by the same run.
TEST_F(ApplyTest, TheRunAppliesWhatTheWitnessRepairRestored) {
  for (const char* field : {"$row", "name"}) {
    const json value = std::string(field) == "$row" ? json(true) : json("from the witness");
    e2ee::OwnedProtectedField plain{"tags", "w1", field, std::string(32, 'b'), 1, false, 1000, value};
    auto sealed = e2ee::e2ee_seal_field(key(), kWs, plain);
    ASSERT_TRUE(sealed.has_value());
    auto witness = conn().prepare(
        "INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash, payload) "
        "VALUES (?, ?, 1, ?, ?, ?)");
    ASSERT_TRUE(witness->bind_text(1, kWs) && witness->bind_text(2, sealed->record_id) &&
                witness->bind_text(3, std::string(32, 'b')) &&
                witness->bind_text(4, e2ee::e2ee_payload_hash(sealed->payload)) &&
                witness->bind_text(5, sealed->payload) && witness->run());
  }
  const auto& context = receiver().context_;
  WitnessRepairRun run;
  auto outcome = replica_apply_run(conn(), rings_, context, [&]() -> ReplicaResult<ReplicaRepairStep> {
    auto page = witness_repair_page(conn(), rings_, 64, kReplicaApplyBytes, true, context, &run);
    if (!page) return std::unexpected(page.error());
    return ReplicaRepairStep{page->repaired, page->more_pending};
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->repaired_witness_records, 2u);
  EXPECT_EQ(outcome->applied_fields, 2u);
  EXPECT_EQ(text("SELECT name FROM tags WHERE id = 'w1'"), "from the witness");
}

}  // namespace
}  // namespace db_app::testing
