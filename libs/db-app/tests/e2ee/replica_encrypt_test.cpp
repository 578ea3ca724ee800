#include <gtest/gtest.h>

#include <map>

#include "db-app/e2ee/replica_encrypt.hpp"
#include "replica_fixture.hpp"

namespace db_app::testing {
namespace {

using nlohmann::json;

e2ee::RecoveryKey recovery_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

// The ring a device holding the account's recovery key derives for a workspace.
e2ee::WorkspaceKeyRing derived_ring(std::string_view workspace) {
  return e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key(recovery_key(), workspace), {}};
}

WorkspaceKeyRings rings_for(std::initializer_list<std::string_view> workspaces) {
  WorkspaceKeyRings rings;
  for (auto ws : workspaces) rings.emplace(std::string(ws), derived_ring(ws));
  return rings;
}

// What a second device finds when it opens the records it received: per workspace, table, row and
// field, the opened field.
using Opened = std::map<std::string, e2ee::OpenedProtectedField>;

class PublishTest : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    exec("DELETE FROM e2ee_dirty_rows");
  }
  PublishPageResult publish(const WorkspaceKeyRings& keys, const CancelCheck& cancel = {},
                            const CooperativeYield& yield = {}) {
    auto result = replica_publish_page(conn(), 64, keys, cancel, true, yield);
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return result.value_or(PublishPageResult{});
  }
  // Copies the published records into a second device's own database and opens every one there.
  Opened second_device(std::initializer_list<std::string_view> workspaces) {
    test_support::TempDir dir;
    auto other = db_core::Connection::open({.path = dir.path() / "app.db"});
    EXPECT_TRUE(other.has_value() && run_app_migrations(*other, false, nullptr).has_value());
    auto insert = other->prepare("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?)");
    for (const auto& line : rows("SELECT id || char(1) || workspace_id || char(1) || payload FROM e2ee_records")) {
      const auto a = line.find('\1'), b = line.find('\1', a + 1);
      insert->reset();
      EXPECT_TRUE(insert->bind_text(1, line.substr(0, a)).has_value());
      EXPECT_TRUE(insert->bind_text(2, line.substr(a + 1, b - a - 1)).has_value());
      EXPECT_TRUE(insert->bind_text(3, line.substr(b + 1)).has_value());
      EXPECT_TRUE(insert->run().has_value());
    }
    Opened opened;
    auto select = other->prepare("SELECT id, workspace_id, payload FROM e2ee_records");
    while (select->step().value_or(false)) {
      const auto ws = select->column_text(1);
      if (std::find(workspaces.begin(), workspaces.end(), ws) == workspaces.end()) continue;
      auto field = e2ee::e2ee_open_with_ring(derived_ring(ws), ws, select->column_text(0), select->column_text(2));
      EXPECT_TRUE(field.has_value()) << field.error().to_string();
      if (field) opened[ws + "/" + field->table + "/" + field->row_id + "/" + field->field] = *field;
    }
    return opened;
  }
  std::vector<std::string> queue() {
    return rows("SELECT workspace_id, table_name, row_id, generation FROM e2ee_dirty_rows ORDER BY 1, 2, 3");
  }
};

TEST_F(PublishTest, AnEditedNoteGivesOneRecordPerChangedField) {
  const auto keys = rings_for({"w"});
  exec("INSERT INTO session_documents (id, workspace_id, session_id, title, body) VALUES ('d', 'w', 's', 'T', 'hello')");
  const auto columns = integer("SELECT count(*) FROM pragma_table_info('session_documents')") - 2;
  EXPECT_EQ(publish(keys), (PublishPageResult{static_cast<std::uint64_t>(columns + 1), 0, false}));
  EXPECT_EQ(queue(), std::vector<std::string>{});
  auto opened = second_device({"w"});
  EXPECT_EQ(opened.size(), static_cast<std::size_t>(columns + 1));
  EXPECT_EQ(opened["w/session_documents/d/body"].value, "hello");
  EXPECT_EQ(opened["w/session_documents/d/title"].value, "T");
  EXPECT_EQ(opened["w/session_documents/d/$row"].value, true);
  EXPECT_EQ(opened["w/session_documents/d/body"].revision, 1u);
  const auto writer = text("SELECT writer_id FROM e2ee_local_device");
  EXPECT_EQ(opened["w/session_documents/d/body"].writer_id, writer);
  EXPECT_TRUE(opened["w/session_documents/d/body"].edited_at_ms.has_value());

  // One edited column: "$row" and that column, each one above the larger of local and witnessed revisions.
  const auto& key = keys.at("w").current;
  const auto body_id = e2ee::e2ee_field_id(key, "session_documents", "d", "body");
  exec("INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash) VALUES ('w', '" +
       body_id + "', 7, 'ff', 'h')");
  exec("UPDATE session_documents SET title = 'T2'");
  EXPECT_EQ(publish(keys), (PublishPageResult{2, 0, false}));
  // A body edit also stamps a new content version: three records.
  exec("UPDATE session_documents SET body = 'edited'");
  EXPECT_EQ(publish(keys), (PublishPageResult{3, 0, false}));
  opened = second_device({"w"});
  std::vector<std::string> republished;
  for (const auto& [name, field] : opened)
    if (field.revision > 1 && name != "w/session_documents/d/title") republished.push_back(field.field);
  EXPECT_EQ(republished, (std::vector<std::string>{"$row", "body", "content_version"}));
  EXPECT_EQ(opened["w/session_documents/d/body"].value, "edited");
  EXPECT_EQ(opened["w/session_documents/d/body"].revision, 8u);
  EXPECT_EQ(opened["w/session_documents/d/$row"].revision, 3u);
  EXPECT_EQ(opened["w/session_documents/d/title"].revision, 2u);
  EXPECT_EQ(opened["w/session_documents/d/session_id"].revision, 1u);
  EXPECT_EQ(rows("SELECT revision, payload_hash = '" + e2ee::e2ee_payload_hash(text("SELECT payload FROM e2ee_records "
                                                                                     "WHERE id = '" + body_id + "'")) +
                 "' FROM e2ee_local_state WHERE record_id = '" + body_id + "'"),
            std::vector<std::string>{"8|1"});
  // Queued again without a change: the entry goes, nothing is sealed.
  ASSERT_TRUE(replica_dirty_upsert(conn(), "w", "session_documents", "d").has_value());
  EXPECT_EQ(publish(keys), (PublishPageResult{0, 0, false}));
  EXPECT_EQ(queue(), std::vector<std::string>{});
  EXPECT_EQ(publish({}), (PublishPageResult{0, 0, false}));
}

TEST_F(PublishTest, TombstonesAndResurrection) {
  const auto keys = rings_for({"w"});
  exec("INSERT INTO action_items (id, workspace_id, text) VALUES ('a', 'w', 'do')");
  const auto fields = publish(keys).published_records;
  exec("DELETE FROM action_items");
  EXPECT_EQ(publish(keys), (PublishPageResult{1, 0, false}));
  auto opened = second_device({"w"});
  EXPECT_TRUE(opened["w/action_items/a/$row"].deleted);
  EXPECT_TRUE(opened["w/action_items/a/$row"].value.is_null());
  EXPECT_EQ(opened["w/action_items/a/text"].value, "do");  // the field records stay
  ASSERT_TRUE(replica_dirty_upsert(conn(), "w", "action_items", "a").has_value());
  EXPECT_EQ(publish(keys).published_records, 0u);  // the tombstone is published already
  // The row comes back: every column again, unchanged ones included, and a live marker.
  exec("INSERT INTO action_items (id, workspace_id, text) VALUES ('a', 'w', 'do')");
  EXPECT_EQ(publish(keys).published_records, fields);
  opened = second_device({"w"});
  EXPECT_FALSE(opened["w/action_items/a/$row"].deleted);
  EXPECT_EQ(opened["w/action_items/a/$row"].revision, 3u);
  EXPECT_EQ(opened["w/action_items/a/text"].revision, 2u);
  // A row deleted before it was ever published publishes nothing.
  ASSERT_TRUE(replica_dirty_upsert(conn(), "w", "action_items", "never").has_value());
  EXPECT_EQ(publish(keys), (PublishPageResult{0, 0, false}));
}

TEST_F(PublishTest, TranscriptWordsInChunksOf256) {
  const auto keys = rings_for({"w"});
  const auto& ring = keys.at("w");
  json words = json::array();
  for (int i = 0; i < 600; ++i) words.push_back({{"w", i}});
  exec("INSERT INTO transcripts (id, workspace_id, words_json) VALUES ('t', 'w', '" + words.dump() + "')");
  // The local state holds the words in chunk form (chunks 0 to 3 and the count), a plain record, and a
  // chunk record no honest peer writes.
  for (const std::string field : {"words_json#0", "words_json#1", "words_json#2", "words_json#3", "words_json#n",
                                  "words_json", "words_json#18446744073709551615"})
    exec("INSERT INTO e2ee_local_state (record_id, workspace_id, table_name, row_id, field_name) VALUES ('" +
         e2ee::e2ee_field_id(ring.current, "transcripts", "t", field) + "', 'w', 'transcripts', 't', '" + field + "')");
  const auto row = replica_dirty_page(conn(), keys, std::nullopt, 1, true);
  ASSERT_TRUE(row.has_value() && row->size() == 1);
  auto plan = replica_plan_row(conn(), ring, std::string(32, 'a'), row->front(), {});
  ASSERT_TRUE(plan.has_value() && plan->has_value()) << error_text(plan);
  std::vector<std::string> chunked;
  for (const auto& record : (*plan)->records)
    if (record.field_name.starts_with("words_json")) chunked.push_back(record.field_name);
  EXPECT_EQ(chunked, (std::vector<std::string>{"words_json#0", "words_json#1", "words_json#2", "words_json#n",
                                               "words_json#3"}));
  EXPECT_EQ((*plan)->replaced_fields, std::vector<std::string>{"words_json"});
  EXPECT_EQ((*plan)->records.front().field_name, "$row");

  EXPECT_EQ(publish(keys).published_records, (*plan)->records.size());
  auto opened = second_device({"w"});
  EXPECT_EQ(opened["w/transcripts/t/words_json#1"].value.size(), 256u);
  EXPECT_EQ(opened["w/transcripts/t/words_json#2"].value.size(), 88u);
  EXPECT_EQ(opened["w/transcripts/t/words_json#2"].value.front(), json({{"w", 512}}));
  EXPECT_EQ(opened["w/transcripts/t/words_json#n"].value, 3);
  EXPECT_TRUE(opened["w/transcripts/t/words_json#3"].value.is_null());
  EXPECT_FALSE(opened.contains("w/transcripts/t/words_json"));
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_local_state WHERE field_name = 'words_json'"), 0);
  // Without chunk records the words are one field, however long.
  exec("INSERT INTO transcripts (id, workspace_id, words_json) VALUES ('u', 'w', '" + words.dump() + "')");
  publish(keys);
  EXPECT_EQ(second_device({"w"})["w/transcripts/u/words_json"].value, words.dump());
}

TEST_F(PublishTest, ALiveTranscriptWithoutWordsStateIsDeferred) {
  const auto keys = rings_for({"w"});
  const auto& key = keys.at("w").current;
  exec("INSERT INTO transcripts (id, workspace_id) VALUES ('t', 'w')");
  exec("INSERT INTO e2ee_local_state (record_id, workspace_id, table_name, row_id, field_name, value_tag) VALUES ('" +
       e2ee::e2ee_field_id(key, "transcripts", "t", "$row") + "', 'w', 'transcripts', 't', '$row', '" +
       e2ee::e2ee_value_tag(key, "transcripts", "t", "$row", false, true) + "')");
  EXPECT_EQ(publish(keys), (PublishPageResult{0, 1, true}));
  EXPECT_EQ(queue(), std::vector<std::string>{"w|transcripts|t|1"});
  EXPECT_TRUE(replica_publish_all(conn(), keys, {}).has_value());  // a page that only defers ends the loop
}

TEST_F(PublishTest, CaptureMarkersHoldTranscriptsBack) {
  const json valid = {{"version", 1},       {"phase", "capturing"},  {"sessionId", "s"},     {"transcriptId", "t"},
                      {"startedAt", 1.5},   {"createdAt", "c"},      {"audioOffsetMs", 0},   {"preserveExistingTranscript", false},
                      {"ownerUserId", "o"}, {"memo", ""}};
  auto with = [&](const char* member, json value) {
    json marker = valid;
    if (value.is_discarded()) marker.erase(member);
    else marker[member] = std::move(value);
    return marker.dump();
  };
  const json removed = json::value_t::discarded;
  auto summary = [&](const char* phase, const char* mode) {
    json marker = valid;
    marker["phase"] = phase;
    marker["summaryMode"] = mode;
    return marker.dump();
  };
  struct Case {
    std::string id, marker;
    bool holds;
  };
  const std::string id = "capture_lifecycle_pending:s";
  const std::vector<Case> cases = {
      {id, valid.dump(), true},
      {id, with("version", 1.0), true},
      {id, with("version", "1"), false},
      {id, with("version", 2), false},
      {id, with("phase", "finalizing"), false},
      {id, with("phase", "other"), true},
      {id, with("phase", removed), true},
      {id, summary("other", "regenerate"), false},
      {id, summary("other", "if_empty"), false},
      {id, summary("capturing", "regenerate"), true},
      {id, with("sessionId", "other"), false},
      {id, with("transcriptId", ""), false},
      {id, with("transcriptId", "x"), false},
      {id, with("memo", removed), false},
      {id, with("preserveExistingTranscript", 0), false},
      {id, with("startedAt", "1"), false},
      {id, with("audioOffsetMs", nullptr), false},
      {id, with("createdAt", 3), false},
      {id, with("ownerUserId", nullptr), false},
      {id, "{not json", false},
      {id, R"({"version":1,"phase":"capturing","sessionId":"s","transcriptId":"t","startedAt":1e999,"createdAt":"c",)"
           R"("audioOffsetMs":0,"preserveExistingTranscript":true,"ownerUserId":"o","memo":""})",
       false},
      {"capture_lifecycle_pending:", with("sessionId", ""), false},
  };
  exec("INSERT INTO transcripts (id, workspace_id) VALUES ('t', 'w')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    exec("DELETE FROM app_settings WHERE id GLOB 'capture_*'");
    auto insert = conn().prepare("INSERT INTO app_settings (id, value_json) VALUES (?, ?)");
    ASSERT_TRUE(insert->bind_text(1, c.id).has_value() && insert->bind_text(2, c.marker).has_value());
    ASSERT_TRUE(insert->run().has_value());
    EXPECT_EQ(*replica_transcript_held_by_capture(conn(), "t"), c.holds);
    EXPECT_EQ(replica_dirty_page(conn(), rings_for({"w"}), std::nullopt, 5, true)->size(), c.holds ? 0u : 1u);
    EXPECT_EQ(*replica_dirty_rows_pending(conn(), rings_for({"w"})), !c.holds);
  }
  // Hold-back off returns the row; a marker written after the page was read keeps it queued, unwritten.
  exec("DELETE FROM app_settings WHERE id GLOB 'capture_*'");
  EXPECT_EQ(replica_dirty_page(conn(), rings_for({"w"}), std::nullopt, 5, false)->size(), 1u);
  bool written = false;
  auto result = replica_publish_page(conn(), 64, rings_for({"w"}), {}, true, [&] {
    if (written) return;
    written = true;
    exec("INSERT INTO app_settings (id, value_json) VALUES ('" + id + "', '" + valid.dump() + "')");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->published_records, 0u);
  EXPECT_EQ(queue(), std::vector<std::string>{"w|transcripts|t|1"});
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_records"), 0);
}

TEST_F(PublishTest, LibraryRowsArePublishedForEachConnectedAccount) {
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, active) VALUES "
       "('A', 'L', 1), ('B', 'L', 0)");
  exec("INSERT INTO humans (id, workspace_id, name, owner_user_id) VALUES ('L', 'L', 'me', 'L')");
  exec("INSERT INTO session_attachments (id, workspace_id, cloud_object_key, cloud_sync_enabled) VALUES "
       "('f', 'L', 'key-local', 1)");
  EXPECT_EQ(queue(), (std::vector<std::string>{"A|humans|A|1", "A|session_attachments|f|1", "B|humans|B|1",
                                               "B|session_attachments|f|1", "L|humans|L|1",
                                               "L|session_attachments|f|1"}));
  publish(rings_for({"A", "B"}));
  EXPECT_EQ(queue(), (std::vector<std::string>{"L|humans|L|1", "L|session_attachments|f|1"}));
  auto opened = second_device({"A", "B"});
  EXPECT_EQ(opened["A/humans/A/name"].value, "me");
  EXPECT_EQ(opened["A/humans/A/owner_user_id"].value, "A");
  EXPECT_EQ(opened["B/humans/B/owner_user_id"].value, "B");
  // The active account has the attachment's own state; the other has none and publishes it empty.
  EXPECT_EQ(opened["A/session_attachments/f/cloud_object_key"].value, "key-local");
  EXPECT_EQ(opened["B/session_attachments/f/cloud_object_key"].value, "");
  EXPECT_EQ(opened["B/session_attachments/f/cloud_sync_enabled"].value, 0);
}

TEST_F(PublishTest, AnEditBetweenPlanningAndWritingRequeuesTheRow) {
  const auto keys = rings_for({"w"});
  exec("INSERT INTO humans (id, workspace_id, name) VALUES ('h', 'w', 'first')");
  bool edited = false;
  auto result = publish(keys, {}, [&] {
    if (edited) return;
    edited = true;
    exec("UPDATE humans SET name = 'second'");
  });
  EXPECT_EQ(result.published_records, 0u);
  EXPECT_TRUE(result.has_more);
  EXPECT_EQ(queue(), std::vector<std::string>{"w|humans|h|2"});
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_records"), 0);
  publish(keys);
  EXPECT_EQ(second_device({"w"})["w/humans/h/name"].value, "second");
  EXPECT_EQ(queue(), std::vector<std::string>{});
}

TEST_F(PublishTest, CancellationBetweenRowsLeavesTheQueueConsistent) {
  const auto keys = rings_for({"w"});
  exec("INSERT INTO humans (id, workspace_id, name) VALUES ('h1', 'w', 'one'), ('h2', 'w', 'two')");
  // The flag turns true right after the first row's transaction and its own check.
  int after_commit = 0;
  auto cancel = [&] {
    if (conn().in_transaction() || integer("SELECT count(*) FROM e2ee_dirty_rows") == 2) return false;
    return ++after_commit >= 2;
  };
  const auto result = publish(keys, cancel);
  EXPECT_TRUE(result.has_more);
  EXPECT_GT(result.published_records, 0u);
  EXPECT_EQ(queue(), std::vector<std::string>{"w|humans|h2|1"});
  EXPECT_FALSE(conn().in_transaction());
  auto opened = second_device({"w"});
  EXPECT_TRUE(opened.contains("w/humans/h1/name"));
  EXPECT_FALSE(opened.contains("w/humans/h2/name"));
  EXPECT_EQ(integer("SELECT count(DISTINCT row_id) FROM e2ee_local_state"), 1);
  EXPECT_TRUE(replica_publish_all(conn(), keys, {}).has_value());
  EXPECT_EQ(queue(), std::vector<std::string>{});
  EXPECT_EQ(second_device({"w"})["w/humans/h2/name"].value, "two");
  // A flag set inside a row's write rolls that row back.
  exec("UPDATE humans SET name = 'three' WHERE id = 'h1'");
  auto inside = replica_publish_page(conn(), 64, keys, [&] { return conn().in_transaction() && after_commit++ > 10; },
                                     true);
  EXPECT_EQ(error_text(inside), "encrypted replica operation was cancelled");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(queue(), std::vector<std::string>{"w|humans|h1|1"});
}

TEST_F(PublishTest, DirtyPagesFollowTheKeyOrderAfterTheCursor) {
  const auto keys = rings_for({"w", "v"});
  exec("INSERT INTO humans (id, workspace_id) VALUES ('a', 'w'), ('b', 'w'), ('c', 'v'), ('d', 'nokey'); "
       "INSERT INTO tags (id, workspace_id) VALUES ('g', 'w'), ('k', 'w')");
  // A tags row is published only once the local state holds a record of it.
  exec("INSERT INTO e2ee_local_state (record_id, workspace_id, table_name, row_id) VALUES ('x', 'w', 'tags', 'k')");
  auto ids = [&](const std::optional<ReplicaDirtyCursor>& cursor, std::int64_t limit) {
    auto page = replica_next_dirty_page(conn(), keys, cursor, limit, true);
    EXPECT_TRUE(page.has_value());
    std::string out;
    for (const auto& row : page->rows) out += row.row_id;
    return out + (page->has_more ? "+" : "");
  };
  EXPECT_EQ(ids(std::nullopt, 10), "cabk");
  EXPECT_EQ(ids(std::nullopt, 4), "cabk");
  EXPECT_EQ(ids(std::nullopt, 3), "cab+");
  EXPECT_EQ(ids(ReplicaDirtyCursor{"w", "humans", "a"}, 10), "bk");
  EXPECT_EQ(ids(ReplicaDirtyCursor{"w", "tags", "k"}, 10), "");
  EXPECT_EQ(ids(std::nullopt, 0), "");
  EXPECT_EQ(ids(std::nullopt, std::numeric_limits<std::int64_t>::max()), "cabk");
  EXPECT_TRUE(replica_dirty_page(conn(), {}, std::nullopt, 10, true)->empty());
  EXPECT_TRUE(replica_witness_versions(conn(), "w", {})->empty());
}

TEST_F(PublishTest, PagesOf64RowsAndTheFailuresThatStopACall) {
  const auto keys = rings_for({"w"});
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
       "INSERT INTO organizations (id, workspace_id, name) SELECT 'o' || i, 'w', 'org' FROM n");
  auto first = replica_publish_page(conn(), 1000, keys, {}, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows"), 6);
  EXPECT_FALSE(publish(keys).has_more);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows"), 0);
  EXPECT_FALSE(*replica_dirty_rows_pending(conn(), keys));
  // Rows of a workspace without keys stay queued; a record id held by another workspace stops the call.
  exec("INSERT INTO humans (id, workspace_id) VALUES ('x', 'nokey'), ('h', 'w')");
  const auto row_id = e2ee::e2ee_field_id(keys.at("w").current, "humans", "h", "$row");
  put_replica(row_id, "other", "p");
  EXPECT_EQ(error_text(replica_publish_page(conn(), 64, keys, {}, true)), "encrypted replica rollback was detected");
  EXPECT_EQ(queue(), (std::vector<std::string>{"nokey|humans|x|1", "w|humans|h|1"}));
  EXPECT_EQ(text("SELECT payload FROM e2ee_records WHERE id = '" + row_id + "'"), "p");
}

}  // namespace
}  // namespace db_app::testing
