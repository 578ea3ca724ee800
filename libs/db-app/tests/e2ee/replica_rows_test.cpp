#include <gtest/gtest.h>

#include "replica_fixture.hpp"

namespace db_app::testing {
namespace {

using Kind = ReplicaError::Kind;
using nlohmann::json;

class ReplicaRowsTest : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    // W is connected to library L (active); X has no connection.
    exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, active) VALUES ('W', 'L', 1)");
  }
  std::optional<json> read(std::string_view table, std::string_view ws, std::string_view row, std::string_view field) {
    auto value = replica_field_read(conn(), table, ws, row, field);
    EXPECT_TRUE(value.has_value()) << field << ": " << value.error().to_string();
    return value ? *value : std::nullopt;
  }
};

TEST_F(ReplicaRowsTest, ColumnsOnlyOfReplicatedTables) {
  auto columns = replica_table_columns(conn(), "humans");
  ASSERT_TRUE(columns.has_value());
  EXPECT_TRUE(columns->contains("id") && columns->contains("workspace_id") && columns->contains("name"));
  for (std::string_view bad : {"Sessions", "sessions ", "app_settings", "e2ee_records", "tags\"; DROP TABLE tags; --"})
    EXPECT_EQ(error_text(replica_table_columns(conn(), bad)), "encrypted replica contains an invalid table or field");
  exec("DROP TABLE session_tags");
  EXPECT_TRUE(replica_table_columns(conn(), "session_tags")->empty());
}

TEST_F(ReplicaRowsTest, RowOperationsUseTheRoutedWorkspaceAndRowId) {
  struct Case {
    std::string table, workspace, row, stored;  // stored: "workspace|id" of the row created
  };
  const std::vector<Case> cases = {
      {"humans", "X", "X", "X|X"},   {"humans", "W", "W", "L|L"}, {"humans", "W", "H", "L|H"},
      {"sessions", "W", "W", "L|W"}, {"sessions", "X", "S", "X|S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " " + c.workspace + " " + c.row);
    EXPECT_FALSE(*replica_row_exists(conn(), c.table, c.workspace, c.row));
    ASSERT_TRUE(replica_row_create(conn(), c.table, c.workspace, c.row).has_value());
    EXPECT_EQ(rows("SELECT workspace_id, id FROM " + c.table), std::vector<std::string>{c.stored});
    EXPECT_TRUE(*replica_row_exists(conn(), c.table, c.workspace, c.row));
    ASSERT_TRUE(replica_row_create(conn(), c.table, c.workspace, c.row).has_value());  // exists: nothing changes
    ASSERT_TRUE(replica_row_delete(conn(), c.table, c.workspace, c.row).has_value());
    EXPECT_FALSE(*replica_row_exists(conn(), c.table, c.workspace, c.row));
    ASSERT_TRUE(replica_row_delete(conn(), c.table, c.workspace, c.row).has_value());
  }
  // An id held by another workspace is left alone by create and delete.
  exec("INSERT INTO tags (id, workspace_id) VALUES ('g', 'other')");
  ASSERT_TRUE(replica_row_create(conn(), "tags", "X", "g").has_value());
  ASSERT_TRUE(replica_row_delete(conn(), "tags", "X", "g").has_value());
  EXPECT_FALSE(*replica_row_exists(conn(), "tags", "X", "g"));
  EXPECT_EQ(rows("SELECT workspace_id FROM tags"), std::vector<std::string>{"other"});
  EXPECT_EQ(replica_row_exists(conn(), "nope", "X", "g").error().kind(), Kind::InvalidTableOrField);
}

TEST_F(ReplicaRowsTest, FieldReadsResolveChunksAndCheckEveryName) {
  json words = json::array();
  for (int i = 0; i < 257; ++i) words.push_back(i);
  exec("INSERT INTO transcripts (id, workspace_id, words_json) VALUES ('t', 'X', '" + words.dump() + "'), "
       "('e', 'X', '{}'), ('n', 'X', 'not json')");
  EXPECT_EQ(*read("transcripts", "X", "t", "words_json#n"), 2);
  EXPECT_EQ(read("transcripts", "X", "t", "words_json#1")->dump(), "[256]");
  EXPECT_EQ(read("transcripts", "X", "t", "words_json#+1")->dump(), "[256]");
  EXPECT_TRUE(read("transcripts", "X", "t", "words_json#2")->is_null());
  EXPECT_TRUE(read("transcripts", "X", "t", "words_json#18446744073709551615")->is_null());
  EXPECT_EQ(*read("transcripts", "X", "e", "words_json#n"), 0);
  EXPECT_EQ(*read("transcripts", "X", "n", "words_json#n"), 0);
  EXPECT_EQ(*read("transcripts", "X", "t", "words_json"), words.dump());
  EXPECT_FALSE(read("transcripts", "X", "absent", "words_json#n").has_value());
  EXPECT_FALSE(read("transcripts", "W", "t", "words_json").has_value());  // the row is in X, not in W's library
  EXPECT_TRUE(read("transcripts", "X", "t", "ended_at_ms")->is_null());
  // Names that are not chunks and not columns never reach the database as identifiers.
  for (std::string_view field : {"words_json#x", "words_json#-1", "words_json#", "id\" FROM tags --", "nope"})
    EXPECT_EQ(error_text(replica_field_read(conn(), "transcripts", "X", "t", field)),
              "encrypted replica contains an invalid table or field")
        << field;
  EXPECT_EQ(replica_field_read(conn(), "sessions", "X", "t", "words_json#n").error().kind(), Kind::InvalidTableOrField);
  // Checked against a column set the caller read: the same answers, and the set is what decides.
  const auto columns = *replica_table_columns(conn(), "transcripts");
  for (std::string_view field : {"words_json#x", "nope", "id\" FROM tags --"})
    EXPECT_EQ(replica_field_read(conn(), "transcripts", "X", "t", field, &columns).error().kind(),
              Kind::InvalidTableOrField)
        << field;
  EXPECT_EQ(*replica_field_read(conn(), "transcripts", "X", "t", "words_json#1", &columns), json::array({256}));
  const ColumnSet without_words = {"id", "workspace_id"};
  EXPECT_EQ(replica_field_read(conn(), "transcripts", "X", "t", "words_json", &without_words).error().kind(),
            Kind::InvalidTableOrField);
  EXPECT_EQ(replica_column_write(conn(), "transcripts", "X", "t", "words_json", "[]", &without_words).error().kind(),
            Kind::InvalidTableOrField);
  EXPECT_EQ(replica_field_read(conn(), "nope", "X", "t", "id", &without_words).error().kind(), Kind::InvalidTableOrField);
}

TEST_F(ReplicaRowsTest, FieldReadsPublishTheAccountsOwnIdentityAndAttachmentState) {
  exec("INSERT INTO humans (id, workspace_id, name, owner_user_id) VALUES ('L', 'L', 'me', 'L'), ('X', 'X', 'x', 'X')");
  EXPECT_EQ(*read("humans", "W", "W", "name"), "me");          // the owner's row, stored under L
  EXPECT_EQ(*read("humans", "W", "W", "owner_user_id"), "W");  // L reads as the account
  EXPECT_EQ(*read("humans", "X", "X", "owner_user_id"), "X");
  exec("INSERT INTO session_attachments (id, workspace_id, cloud_object_key, cloud_sync_enabled) VALUES "
       "('a', 'X', 'own', 1), ('b', 'L', 'plain', 1)");
  exec("DELETE FROM local_library_attachment_state");
  EXPECT_EQ(*read("session_attachments", "X", "a", "cloud_object_key"), "own");
  EXPECT_EQ(*read("session_attachments", "W", "b", "cloud_object_key"), "");  // connected, no state row
  EXPECT_EQ(*read("session_attachments", "W", "b", "cloud_sync_enabled"), 0);
  exec("INSERT INTO local_library_attachment_state VALUES ('W', 'b', 'key-w', 1), ('X', 'a', 'key-x', 0)");
  EXPECT_EQ(*read("session_attachments", "W", "b", "cloud_object_key"), "key-w");
  EXPECT_EQ(*read("session_attachments", "X", "a", "cloud_sync_enabled"), 0);
}

TEST_F(ReplicaRowsTest, ColumnWriteRoutesTranslatesAndChecks) {
  exec("INSERT INTO sessions (id, workspace_id) VALUES ('S', 'L'), ('S2', 'X'); "
       "INSERT INTO humans (id, workspace_id) VALUES ('L', 'L')");
  ASSERT_TRUE(replica_column_write(conn(), "sessions", "W", "S", "owner_user_id", "W").has_value());
  ASSERT_TRUE(replica_column_write(conn(), "sessions", "W", "S", "title", "W").has_value());
  EXPECT_EQ(rows("SELECT owner_user_id, title FROM sessions WHERE id = 'S'"), std::vector<std::string>{"L|W"});
  ASSERT_TRUE(replica_column_write(conn(), "sessions", "W", "S", "title", "W").has_value());  // same value again
  ASSERT_TRUE(replica_column_write(conn(), "humans", "W", "W", "name", "me").has_value());
  EXPECT_EQ(text("SELECT name FROM humans WHERE id = 'L'"), "me");
  ASSERT_TRUE(replica_column_write(conn(), "humans", "W", "W", "pin_order", 3).has_value());
  ASSERT_TRUE(replica_column_write(conn(), "humans", "W", "W", "pin_order", nullptr).has_value());
  EXPECT_EQ(text("SELECT pin_order FROM humans"), "<null>");

  struct Case {
    std::string table, workspace, row, column;
    json value;
    std::string error;
  };
  const std::string invalid_row = "encrypted replica contains an invalid row";
  const std::string invalid_name = "encrypted replica contains an invalid table or field";
  const std::string unsupported = "encrypted replica contains an unsupported SQLite value";
  const std::vector<Case> cases = {
      {"sessions", "X", "S", "title", "t", invalid_row},  // S lives in L, not in X
      {"sessions", "X", "none", "title", "t", invalid_row},
      {"sessions", "X", "S2", "words_json#x", "t", invalid_name},
      {"sessions", "X", "S2", "title = 'x', owner_user_id", "t", invalid_name},
      {"sessions", "X", "S2", "workspace_id", "W", invalid_name},
      {"sessions", "X", "S2", "id", "other", invalid_name},
      {"app_settings", "X", "S2", "value_json", "t", invalid_name},
      {"sessions", "X", "S2", "title", json::array(), unsupported},
      {"sessions", "X", "S2", "title", {{"a", 1}, {"b", 2}}, unsupported},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(replica_column_write(conn(), c.table, c.workspace, c.row, c.column, c.value)), c.error)
        << c.column;
  EXPECT_EQ(rows("SELECT id, workspace_id, title FROM sessions ORDER BY id"),
            (std::vector<std::string>{"S|L|W", "S2|X|"}));
  EXPECT_EQ(replica_column_write(conn(), "sessions", "X", "S2", "title", nullptr).error().kind(), Kind::Database);
  // A library attachment's cloud columns reach the active account's state through the trigger.
  exec("INSERT INTO session_attachments (id, workspace_id) VALUES ('a', 'L')");
  ASSERT_TRUE(replica_column_write(conn(), "session_attachments", "W", "a", "cloud_object_key", "k").has_value());
  EXPECT_EQ(text("SELECT cloud_object_key FROM local_library_attachment_state WHERE account_user_id = 'W'"), "k");
}

TEST_F(ReplicaRowsTest, RowChangedLocallyComparesTagsUnderAnyKeyOfTheRing) {
  exec("INSERT INTO tags (id, workspace_id, name) VALUES ('g', 'X', 'n')");
  const auto ring = ring_of(2, {1});
  auto record = [&](std::string field, bool deleted, json value, const e2ee::WorkspaceKey& key) {
    LocalStateRecord r;
    r.record_id = field;
    r.workspace_id = "X";
    r.table_name = "tags";
    r.row_id = "g";
    r.field_name = field;
    r.value_tag = e2ee::e2ee_value_tag(key, "tags", "g", r.field_name, deleted, value);
    return r;
  };
  auto changed = [&](const LocalStateMap& map, bool exists) {
    auto result = replica_row_changed_locally(conn(), ring, map, "X", "tags", "g", exists);
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return result.value_or(false);
  };
  auto map_of = [](std::vector<LocalStateRecord> records) {
    LocalStateMap map;
    for (auto& r : records) map.emplace(r.record_id, r);
    return map;
  };
  const auto row = record("$row", false, true, ring.current);
  const auto name = record("name", false, "n", ring.earlier[0]);  // tagged under the earlier key
  EXPECT_FALSE(changed(map_of({row, name}), true));
  EXPECT_TRUE(changed(map_of({name}), true));  // no $row record
  EXPECT_TRUE(changed({}, true));
  EXPECT_TRUE(changed(map_of({row, record("name", false, "other", ring.current)}), true));
  auto empty_tag = name;
  empty_tag.value_tag.clear();
  EXPECT_TRUE(changed(map_of({row, empty_tag}), true));
  // A field this build cannot read counts as changed instead of failing the apply.
  auto unknown = record("words_json#x", false, "n", ring.current);
  EXPECT_TRUE(changed(map_of({row, unknown}), true));
  // Records of other rows are ignored.
  auto other_row = record("name", false, "zzz", ring.current);
  other_row.row_id = "h";
  other_row.record_id = "other";
  EXPECT_FALSE(changed(map_of({row, name, other_row}), true));
  // A missing row: only $row counts, fields are not read.
  EXPECT_FALSE(changed({}, false));
  EXPECT_FALSE(changed(map_of({record("$row", true, nullptr, ring.current), unknown}), false));
  EXPECT_TRUE(changed(map_of({row}), false));
  // Reported existing but gone when a field is read.
  exec("DELETE FROM tags");
  EXPECT_TRUE(changed(map_of({row, name}), true));
}

// The row read once gives every field what its own read gives: chunks, the routed owner's row, the
// account's attachment state; fields of unknown columns are not read, and a missing row reads as none.
TEST_F(ReplicaRowsTest, OneReadOfTheRowGivesEachFieldItsOwnReadsValue) {
  json words = json::array();
  for (int i = 0; i < 300; ++i) words.push_back(i);
  exec("INSERT INTO transcripts (id, workspace_id, words_json) VALUES ('t', 'X', '" + words.dump() + "')");
  exec("INSERT INTO humans (id, workspace_id, name, owner_user_id) VALUES ('L', 'L', 'me', 'L')");
  exec("INSERT INTO session_attachments (id, workspace_id, cloud_object_key, cloud_sync_enabled) VALUES ('b', 'L', 'p', 1)");
  exec("DELETE FROM local_library_attachment_state");
  exec("INSERT INTO local_library_attachment_state VALUES ('W', 'b', 'key-w', 1)");
  struct Case {
    std::string table, workspace, row;
    std::set<std::string, std::less<>> fields;
  };
  const std::vector<Case> cases = {
      {"transcripts", "X", "t", {"words_json#n", "words_json#0", "words_json#1", "words_json#5", "words_json", "ended_at_ms"}},
      {"humans", "W", "W", {"name", "owner_user_id", "pin_order"}},
      {"session_attachments", "W", "b", {"cloud_object_key", "cloud_sync_enabled", "sha256"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const auto columns = *replica_table_columns(conn(), c.table);
    const auto route = *replica_library_route(conn(), c.workspace);
    auto fields = c.fields;
    fields.insert("nope");
    auto once = replica_row_read(conn(), route, c.table, c.row, fields, columns);
    ASSERT_TRUE(once.has_value()) << once.error().to_string();
    ASSERT_TRUE(once->has_value());
    for (const auto& field : c.fields) EXPECT_EQ((*once)->field(c.table, field), read(c.table, c.workspace, c.row, field)) << field;
    EXPECT_FALSE((*once)->field(c.table, "nope").has_value());
    EXPECT_FALSE(replica_row_read(conn(), route, c.table, "absent", fields, columns)->has_value());
  }
  // The route decides where the row is looked for: t is X's, not W's library's.
  const auto columns = *replica_table_columns(conn(), "transcripts");
  EXPECT_FALSE(replica_row_read(conn(), *replica_library_route(conn(), "W"), "transcripts", "t", {"words_json"}, columns)
                   ->has_value());
  EXPECT_EQ(replica_row_read(conn(), *replica_library_route(conn(), "X"), "app_settings", "t", {}, columns).error().kind(),
            Kind::InvalidTableOrField);
}

// A cache that answered by field alone would compare a note body against another body's tag, or
// against the tag under another key.
TEST(ValueTagCache, GivesEachValuesOwnTagUnderEachKey) {
  const auto a = key_of(1), b = key_of(2);
  const json body(std::string(5000, 'x')), other(std::string(5000, 'y')), small("n");
  ValueTagCache cache;
  for (int round = 0; round < 2; ++round)
    for (const auto* key : {&a, &b})
      for (const auto* value : {&body, &other, &small})
        for (bool deleted : {false, true}) {
          EXPECT_EQ(cache.tag(*key, "session_documents", "d", "body", deleted, *value),
                    e2ee::e2ee_value_tag(*key, "session_documents", "d", "body", deleted, *value));
          EXPECT_EQ(cache.tag(*key, "session_documents", "e", "body", deleted, *value),
                    e2ee::e2ee_value_tag(*key, "session_documents", "e", "body", deleted, *value));
        }
}

TEST_F(ReplicaRowsTest, LibraryRequeueQueuesTheOtherAccounts) {
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('B', 'L'), ('C', 'L')");
  exec("DELETE FROM e2ee_dirty_rows; INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id, generation, "
       "dirtied_at_ms) VALUES ('B', 'humans', 'B', 4, 9000000000000)");
  ASSERT_TRUE(library_dirty_rows_requeue(conn(), "W", "humans", "W", 5).has_value());
  EXPECT_EQ(rows("SELECT workspace_id, row_id, generation, dirtied_at_ms FROM e2ee_dirty_rows ORDER BY 1"),
            (std::vector<std::string>{"B|B|5|9000000000000", "C|C|1|5"}));
  exec("DELETE FROM e2ee_dirty_rows");
  ASSERT_TRUE(library_dirty_rows_requeue(conn(), "W", "sessions", "S", 0).has_value());
  EXPECT_EQ(rows("SELECT workspace_id, row_id, dirtied_at_ms > 0 FROM e2ee_dirty_rows ORDER BY 1"),
            (std::vector<std::string>{"B|S|1", "C|S|1"}));
}

}  // namespace
}  // namespace db_app::testing
