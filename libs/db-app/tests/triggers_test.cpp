#include "fixture.hpp"

namespace db_app::testing {
namespace {

class TriggersTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    exec("DELETE FROM app_settings; DELETE FROM sync_state; DELETE FROM e2ee_dirty_rows; "
         "DELETE FROM search_index_dirty");
  }
  std::vector<std::string> dirty() {
    return rows("SELECT workspace_id, table_name, row_id, generation FROM e2ee_dirty_rows ORDER BY 1, 2, 3");
  }
  std::vector<std::string> search() {
    return rows("SELECT entity_type, entity_id, generation FROM search_index_dirty ORDER BY 1, 2");
  }
};

// A table of writes and the queue rows they must leave.
TEST_F(TriggersTest, WritesQueueTheirKeys) {
  struct Case {
    std::string writes;
    std::vector<std::string> dirty;
    std::vector<std::string> search;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO action_items (id, workspace_id) VALUES ('a', 'w'); UPDATE action_items SET text = 'x'; "
       "UPDATE action_items SET text = 'x'",
       {"w|action_items|a|3"}, {}},
      {"INSERT INTO humans (id, workspace_id) VALUES ('h', 'v'); UPDATE humans SET workspace_id = 'w', id = 'h2'",
       {"v|humans|h|2", "w|humans|h2|1"}, {"human|h|2", "human|h2|1"}},
      {"INSERT INTO e2ee_apply_guard VALUES ('w', 'humans', 'h'); INSERT INTO humans (id, workspace_id) "
       "VALUES ('h', 'w'); UPDATE humans SET name = 'n'; DELETE FROM humans",
       {}, {"human|h|3"}},
      {"INSERT INTO sessions (id, workspace_id) VALUES ('s', 'w'); UPDATE sessions SET deleted_at = 'T'",
       {"w|sessions|s|2"}, {"session|s|2"}},
      {"INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES ('d', 'w', 's', 'x'); "
       "UPDATE session_documents SET body = 'y'; UPDATE session_documents SET content_version = 'v'",
       {"w|session_documents|d|2"}, {"session|s|2"}},
      {"INSERT INTO transcripts (id, workspace_id, session_id) VALUES ('t', 'w', 'A'); "
       "UPDATE transcripts SET session_id = 'B'; UPDATE transcripts SET session_id = ''",
       {"w|transcripts|t|3"}, {"session|A|2", "session|B|2"}},
      {"INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_workspace_binding', "
       "'{\"workspace_id\":\"W\",\"account_user_id\":null}'); INSERT INTO tags (id) VALUES ('g')",
       {"|tags|g|2", "W|tags|g|1"}, {}},
      // A binding among the settings (which page SQL may write) stamps nothing.
      {"INSERT INTO app_settings (id, value_json) VALUES ('rezavoviv_workspace_binding', "
       "'{\"workspace_id\":\"W\",\"account_user_id\":null}'); INSERT INTO folders (id) VALUES ('f'); "
       "INSERT INTO daily_notes (id) VALUES ('n')",
       {"|daily_notes|n|2", "|folders|f|2"}, {}},
      {"INSERT INTO tags (id) VALUES ('g')", {"|tags|g|2"}, {}},
      {"INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('A', 'L'), ('L', 'L'); "
       "INSERT INTO humans (id, workspace_id) VALUES ('L', 'L'), ('x', 'L')",
       {"A|humans|A|1", "A|humans|x|1", "L|humans|L|1", "L|humans|x|1"}, {"human|L|1", "human|x|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes);
    exec("SAVEPOINT c");
    exec(c.writes);
    EXPECT_EQ(dirty(), c.dirty);
    EXPECT_EQ(search(), c.search);
    exec("ROLLBACK TO c; RELEASE c");
  }
}

TEST_F(TriggersTest, WriteTimesAndForwardedCopiesShareTheStatementTime) {
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('A', 'L')");
  exec("INSERT INTO sessions (id, workspace_id) VALUES ('s', 'L')");
  EXPECT_GT(integer("SELECT dirtied_at_ms FROM e2ee_dirty_rows WHERE workspace_id = 'L'"), 1'600'000'000'000);
  EXPECT_EQ(integer("SELECT count(DISTINCT dirtied_at_ms) FROM e2ee_dirty_rows"), 1);
  exec("INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id, dirtied_at_ms) VALUES ('x', 't', 'r', 42)");
  EXPECT_EQ(integer("SELECT dirtied_at_ms FROM e2ee_dirty_rows WHERE workspace_id = 'x'"), 42);
}

TEST_F(TriggersTest, LocalContentRestoresATombstonedSession) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s', 'w', 'Plan')");
  exec("INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('t', 'w', 's', '[1]')");
  exec("INSERT INTO action_items (id, workspace_id, session_id) VALUES ('a1', 'w', 's'), ('a2', 'w', 's')");
  exec("UPDATE action_items SET deleted_at = 'EARLIER' WHERE id = 'a2'");
  exec("UPDATE sessions SET deleted_at = 'T' WHERE id = 's'; UPDATE transcripts SET deleted_at = 'T'; "
       "UPDATE action_items SET deleted_at = 'T' WHERE id = 'a1'");
  const auto context = text("SELECT deletion_context FROM sessions");
  EXPECT_TRUE(context.starts_with(R"({"version":1,"deletedAt":"T","observed":{"title:s":"Plan","transcript:t":")"))
      << context;

  // An empty note is no content: the session stays deleted.
  exec(R"(INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES
          ('d0', 'w', 's', '{"type":"doc","content":[{"type":"paragraph"}]}'))");
  EXPECT_EQ(text("SELECT deleted_at FROM sessions"), "T");

  exec(R"(INSERT INTO session_documents (id, workspace_id, session_id, body) VALUES
          ('d1', 'w', 's', '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"hi"}]}]}'))");
  EXPECT_EQ(text("SELECT deleted_at FROM sessions"), "<null>");
  EXPECT_EQ(text("SELECT deleted_at FROM transcripts"), "<null>");
  EXPECT_EQ(rows("SELECT id, deleted_at FROM action_items ORDER BY id"),
            (std::vector<std::string>{"a1|<null>", "a2|EARLIER"}));
  EXPECT_EQ(text("SELECT deletion_context FROM sessions"), context);
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
}

TEST_F(TriggersTest, NoteHistoryKeepsOneSnapshotPerTenMinutesAndFiftyAtMost) {
  exec("INSERT INTO session_documents (id, workspace_id, body) VALUES ('d', 'w', 'v0')");
  exec("UPDATE session_documents SET body = 'v1'; UPDATE session_documents SET body = 'v2'");
  EXPECT_EQ(rows("SELECT body, source FROM session_document_versions"), std::vector<std::string>{"v0|local"});
  exec("UPDATE session_document_versions SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-11 minutes')");
  exec("UPDATE session_documents SET body = 'v3'");
  EXPECT_EQ(integer("SELECT count(*) FROM session_document_versions"), 2);
  exec("INSERT INTO e2ee_apply_guard VALUES ('w', 'session_documents', 'd')");
  for (int i = 0; i < 60; ++i) exec("UPDATE session_documents SET body = 'sync" + std::to_string(i) + "'");
  EXPECT_EQ(integer("SELECT count(*) FROM session_document_versions"), 50);
  EXPECT_EQ(integer("SELECT count(*) FROM session_document_versions WHERE source = 'sync'"), 50);
}

TEST_F(TriggersTest, ReplicaOverwriteArchivesANamedCiphertext) {
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('R', 'W', 'C1')");
  exec("UPDATE e2ee_replica_payload_hashes SET payload_hash = 'H1' WHERE record_id = 'R'");
  exec("INSERT INTO e2ee_local_state (record_id, workspace_id, payload_hash) VALUES ('R', 'W', 'H1')");
  exec("UPDATE e2ee_records SET payload = 'C2'");
  EXPECT_EQ(rows("SELECT workspace_id, record_id, payload_hash, payload FROM e2ee_ciphertext_archive"),
            std::vector<std::string>{"W|R|H1|C1"});
  EXPECT_EQ(text("SELECT payload_hash FROM e2ee_replica_payload_hashes"), "");
  EXPECT_EQ(text("SELECT payload FROM e2ee_local_state_resolved"), "C1");
  EXPECT_EQ(rows("SELECT record_id, generation FROM e2ee_replica_pending"), std::vector<std::string>{"R|2"});
  exec("DELETE FROM e2ee_local_state");
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_ciphertext_archive"), 0);
}

}  // namespace
}  // namespace db_app::testing
