#include "db-app/session_deletion.hpp"

#include "db-core/rows.hpp"
#include "fixture.hpp"

namespace db_app {
namespace {

constexpr const char* kDeletedAt = "2026-03-01T10:00:00.000Z";
constexpr const char* kEarlier = "2026-02-01T09:00:00.000Z";

// One session with every kind of observed content and one row in each child table, deleted on another
// device at kDeletedAt. Triggers of the real schema build content versions and queue rows.
class SessionDeletionTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    add_session("s1");
  }

  // A new database for the next case of a table.
  void fresh() {
    conn_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir_.path() / ("app.db" + std::string(suffix)));
    SetUp();
  }

  void add_session(const std::string& s) {
    exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('" + s + "', 'w1', 'Plan " + s + "');"
         "INSERT INTO session_documents (id, workspace_id, session_id, body_format, body) VALUES ('d-" + s +
         "', 'w1', '" + s + "', 'markdown', 'Notes');"
         "INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('t-" + s + "', 'w1', '" + s +
         "', '[{\"text\":\"hi\"}]');"
         "INSERT INTO session_attachments (id, workspace_id, session_id, size_bytes, sha256, relative_path, "
         "source_type, source_id) VALUES ('a-" + s + "', 'w1', '" + s + "', 10, 'abc', 'rec/\"a\".flac', "
         "'recording', 'r1');"
         "INSERT INTO session_participants (id, workspace_id, session_id) VALUES ('p-" + s + "', 'w1', '" + s + "');"
         "INSERT INTO session_tags (id, workspace_id, session_id) VALUES ('g-" + s + "', 'w1', '" + s + "');"
         "INSERT INTO action_items (id, workspace_id, session_id) VALUES ('i-" + s + "', 'w1', '" + s + "');"
         "INSERT INTO action_items (id, workspace_id, session_id, deleted_at) VALUES ('old-" + s + "', 'w1', '" + s +
         "', '" + kEarlier + "');"
         "INSERT INTO entity_mentions (id, workspace_id, source_type, source_id, target_type, target_id) VALUES "
         "('m-" + s + "', 'w1', 'session', '" + s + "', 'human', 'h1');");
  }

  // What this device holds now for the session, as the deleting device would have recorded it.
  std::string observed_now(const std::string& s = "s1") {
    return text("SELECT json_group_object(content_id, '' || content_version) FROM session_content_observations "
                "WHERE session_id = '" + s + "' AND (deleted_at IS NULL OR deleted_at = '" + kDeletedAt + "')");
  }
  static std::string context(const std::string& observed) {
    return std::string(R"({"version":1,"deletedAt":")") + kDeletedAt + R"(","observed":)" + observed + "}";
  }

  // The session row as the replica apply writes it: under a guard, so the schema's triggers stay silent.
  void receive(const std::string& s, const std::optional<std::string>& deleted_at, const std::string& context_text) {
    exec("INSERT INTO e2ee_apply_guard VALUES ('w1', 'sessions', '" + s + "')");
    auto update = db_core::prepare_bound(
        conn(), "UPDATE sessions SET deleted_at = ?, deletion_context = ? WHERE id = ?",
        {deleted_at ? db_core::BoundValue(*deleted_at) : db_core::BoundValue(std::monostate{}), context_text, s});
    ASSERT_TRUE(update.has_value() && update->run().has_value());
    exec("DELETE FROM e2ee_apply_guard; DELETE FROM e2ee_dirty_rows;");
  }

  void apply(const std::string& table, const std::string& id, const std::string& workspace = "w1") {
    auto done = delete_session_with_context(conn(), workspace, table, id);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  // Every row's deleted_at, the session's context, and what is queued for publishing.
  std::vector<std::string> state() {
    return rows(
        "SELECT 'session', id, deleted_at, deletion_context <> '' FROM sessions "
        "UNION ALL SELECT 'document', id, deleted_at, '' FROM session_documents "
        "UNION ALL SELECT 'transcript', id, deleted_at, '' FROM transcripts "
        "UNION ALL SELECT 'attachment', id, deleted_at, '' FROM session_attachments "
        "UNION ALL SELECT 'participant', id, deleted_at, '' FROM session_participants "
        "UNION ALL SELECT 'tag', id, deleted_at, '' FROM session_tags "
        "UNION ALL SELECT 'action', id, deleted_at, '' FROM action_items "
        "UNION ALL SELECT 'mention', id, deleted_at, '' FROM entity_mentions "
        "UNION ALL SELECT 'queued', row_id, generation, '' FROM e2ee_dirty_rows WHERE table_name = 'sessions' "
        "UNION ALL SELECT 'guard', row_id, '', '' FROM e2ee_apply_guard ORDER BY 1, 2");
  }

  std::string session_deleted_at(const std::string& s = "s1") {
    return text("SELECT deleted_at FROM sessions WHERE id = '" + s + "'");
  }
  std::string session_queued(const std::string& s = "s1") {
    return text("SELECT coalesce((SELECT generation FROM e2ee_dirty_rows WHERE table_name = 'sessions' AND row_id = '" +
                s + "'), 'none')");
  }
};

TEST_F(SessionDeletionTest, EverythingObservedConfirmsAndTombstonesTheLiveChildren) {
  // The session row arrives deleted, or still live after an earlier revert; a queue entry may exist.
  const struct {
    std::optional<std::string> arriving;
    std::string queued_after;
  } cases[] = {{kDeletedAt, "1"}, {std::nullopt, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arriving.value_or("live"));
    fresh();
    const auto observed = observed_now();
    receive("s1", c.arriving, context(observed));
    exec("INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES ('w1', 'sessions', 's1')");
    exec("INSERT INTO e2ee_apply_guard VALUES ('w1', 'sessions', 's1')");  // left over: gone afterwards

    apply("sessions", "s1");

    const std::string t = kDeletedAt;
    EXPECT_EQ(state(), (std::vector<std::string>{
                           "action|i-s1|" + t + "|", "action|old-s1|" + std::string(kEarlier) + "|",
                           "attachment|a-s1|" + t + "|", "document|d-s1|" + t + "|", "mention|m-s1|" + t + "|",
                           "participant|p-s1|" + t + "|", "queued|s1|" + c.queued_after + "|",
                           "session|s1|" + t + "|1", "tag|g-s1|" + t + "|", "transcript|t-s1|" + t + "|"}))
        << observed;
  }
}

TEST_F(SessionDeletionTest, ContentNewOrChangedSinceTheObservationRevertsTheDeletion) {
  const struct {
    std::string name;
    std::string change;
  } cases[] = {
      {"edited document", "UPDATE session_documents SET body = 'Notes, edited' WHERE id = 'd-s1'"},
      {"added transcript",
       "INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('t-new', 'w1', 's1', '[1]')"},
      {"changed title", "UPDATE sessions SET title = 'Plan B' WHERE id = 's1'"},
      {"replaced attachment", "UPDATE session_attachments SET sha256 = 'def' WHERE id = 'a-s1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const auto observed = observed_now();
    exec(c.change);
    receive("s1", kDeletedAt, context(observed));
    // Child tombstones of the same deletion that arrived with it, and one of another time.
    exec(std::string("UPDATE session_participants SET deleted_at = '") + kDeletedAt + "';" +
         "UPDATE entity_mentions SET deleted_at = '" + kDeletedAt + "';" +
         "UPDATE action_items SET deleted_at = '" + kDeletedAt + "' WHERE id = 'i-s1'; DELETE FROM e2ee_dirty_rows;");

    apply("sessions", "s1");

    EXPECT_EQ(session_deleted_at(), "<null>");
    EXPECT_EQ(text("SELECT deletion_context FROM sessions WHERE id = 's1'"), context(observed));  // kept
    EXPECT_EQ(session_queued(), "1");
    EXPECT_EQ(rows("SELECT id, deleted_at FROM session_participants UNION ALL SELECT id, deleted_at FROM action_items "
                   "UNION ALL SELECT id, deleted_at FROM entity_mentions ORDER BY 1"),
              (std::vector<std::string>{"i-s1|<null>", "m-s1|<null>", "old-s1|" + std::string(kEarlier),
                                        "p-s1|<null>"}));
    EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
  }
}

TEST_F(SessionDeletionTest, ObservationsReadInEveryAcceptedFormConfirm) {
  const std::string attachment_version =
      text("SELECT content_version FROM session_content_observations WHERE content_id = 'a-s1' OR "
           "content_id = 'attachment:a-s1'");
  const struct {
    std::string name;
    std::string setup;
    std::string context_sql;  // evaluated against the observations of this moment
  } cases[] = {
      {"attachment version as a nested array", "",
       "json_set(?, '$.observed.\"attachment:a-s1\"', json('" + attachment_version + "'))"},
      {"attachment version as a string", "", "?"},
      {"an extra key beside the three", "", "json_set(?, '$.note', json('{\"deep\":[1,2]}'))"},
      {"the array form", "", "json_array(1, json_extract(?1, '$.deletedAt'), json_extract(?1, '$.observed'))"},
      {"a document removed here since", "UPDATE session_documents SET deleted_at = '2026-03-02T00:00:00.000Z'",
       "?"},
      {"a document tombstoned at the deletion time",
       std::string("UPDATE session_documents SET deleted_at = '") + kDeletedAt + "'", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto built = db_core::prepare_bound(conn(), "SELECT " + c.context_sql, {context(observed_now())});
    ASSERT_TRUE(built.has_value() && built->step().value());
    const std::string context_text = built->column_text(0);
    if (!c.setup.empty()) exec(c.setup);
    receive("s1", std::nullopt, context_text);

    apply("sessions", "s1");

    EXPECT_EQ(session_deleted_at(), kDeletedAt) << context_text;
    EXPECT_EQ(text("SELECT deleted_at FROM session_tags"), kDeletedAt);
  }
}

TEST_F(SessionDeletionTest, SessionsWithoutAReadableContextAreLeftAsTheyAre) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string t = kDeletedAt;
  const std::string observed = observed_now();
  const std::string contexts[] = {
      "",
      "not json",
      context(observed) + " x",
      R"({"version":2,"deletedAt":")" + t + R"(","observed":)" + observed + "}",
      R"({"version":1,"deletedAt":"","observed":{}})",
      R"({"version":1,"deletedAt":null,"observed":{}})",
      R"({"version":1.0,"deletedAt":")" + t + R"(","observed":{}})",
      R"({"version":-1,"deletedAt":")" + t + R"(","observed":{}})",
      R"({"version":1,"deletedAt":")" + t + R"("})",
      R"({"version":1,"version":1,"deletedAt":")" + t + R"(","observed":{}})",
      R"({"version":1,"deletedAt":")" + t + R"(","observed":[]})",
      R"([1,")" + t + R"(",{},null])",
      R"({"version":1,"deletedAt":")" + t + R"(","observed":{"x":)" + deep + "}}",
  };
  for (const auto& context_text : contexts) {
    SCOPED_TRACE(context_text.substr(0, 80));
    receive("s1", std::nullopt, context_text);
    const auto before = state();
    apply("sessions", "s1");
    EXPECT_EQ(state(), before);
  }
}

TEST_F(SessionDeletionTest, RowsLeadToTheirSessionsByTable) {
  add_session("s2");
  exec("INSERT INTO entity_mentions (id, workspace_id, source_type, source_id, target_type, target_id) VALUES "
       "('m-both', 'w1', 'session', 's1', 'session', 's2'), ('m-self', 'w1', 'session', 's2', 'session', 's2'), "
       "('m-human', 'w1', 'human', 'h1', 'note', 'n1')");
  const struct {
    std::string table;
    std::string id;
    std::string workspace;
    std::vector<std::string> reconciled;
  } cases[] = {
      {"sessions", "s2", "w1", {"s2"}},
      {"session_documents", "d-s1", "w1", {"s1"}},
      {"transcripts", "t-s2", "w1", {"s2"}},
      {"session_attachments", "a-s1", "w1", {"s1"}},
      {"session_participants", "p-s2", "w1", {"s2"}},
      {"session_tags", "g-s1", "w1", {"s1"}},
      {"action_items", "old-s2", "w1", {"s2"}},
      {"action_items", "i-s1", "w2", {}},  // another workspace's row
      {"session_tags", "no-such", "w1", {}},
      {"entity_mentions", "m-both", "w1", {"s1", "s2"}},
      {"entity_mentions", "m-self", "w1", {"s2"}},
      {"entity_mentions", "m-human", "w1", {}},
      {"humans", "s1", "w1", {}},
      {"Sessions", "s1", "w1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " " + c.id);
    for (const std::string s : {"s1", "s2"}) receive(s, std::nullopt, context(observed_now(s)));
    apply(c.table, c.id, c.workspace);
    std::vector<std::string> deleted;
    for (const std::string s : {"s1", "s2"}) {
      if (session_deleted_at(s) == kDeletedAt) deleted.push_back(s);
    }
    EXPECT_EQ(deleted, c.reconciled);
  }
}

TEST_F(SessionDeletionTest, ATableOutsideTheSessionsRunsNoStatement) {
  int statements = 0;
  conn().set_authorizer([&](const db_core::AuthorizerRequest&) {
    ++statements;
    return db_core::AuthorizerVerdict::allow;
  });
  apply("humans", "s1");
  apply("folders", "s1");
  conn().clear_authorizer();
  EXPECT_EQ(statements, 0);
}

TEST_F(SessionDeletionTest, AFailingStatementUndoesTheStepGuardIncluded) {
  receive("s1", kDeletedAt, context(observed_now()));
  exec("CREATE TEMP TRIGGER action_items_refuse BEFORE UPDATE ON main.action_items "
       "BEGIN SELECT RAISE(ABORT, 'action items are read-only'); END");
  ASSERT_TRUE(conn().begin("BEGIN IMMEDIATE").has_value());
  const auto before = state();

  auto done = delete_session_with_context(conn(), "w1", "sessions", "s1");
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().to_string().find("action items are read-only"), std::string::npos);
  EXPECT_EQ(state(), before);  // documents, transcripts, attachments, participants and tags untouched too

  ASSERT_TRUE(conn().commit().has_value());  // the caller commits anyway
  exec("DROP TRIGGER temp.action_items_refuse; DELETE FROM e2ee_dirty_rows");
  // The session's own triggers still answer a local restore: the context is emptied and the row queued.
  exec("UPDATE sessions SET deleted_at = NULL WHERE id = 's1'");
  EXPECT_EQ(text("SELECT deletion_context FROM sessions WHERE id = 's1'"), "");
  EXPECT_EQ(session_queued(), "1");
}

}  // namespace
}  // namespace db_app
