// A window bound to one session (a note window) through the real headless bridge, on the real schema:
// what its page may read and change, and that nothing else changes.
#include <gtest/gtest.h>

#include "../src/window_session_policy.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;
using testing::Database;
using testing::execute_args;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

json statements(std::initializer_list<std::string> sqls) {
  json list = json::array();
  for (const auto& sql : sqls) list.push_back({{"sql", sql}, {"params", json::array()}});
  return {{"statements", std::move(list)}};
}

std::optional<std::string> note_session(std::string_view label) {
  if (!label.starts_with("note-")) return std::nullopt;
  return std::string(label.substr(5));
}

constexpr auto kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

struct NoteWindowApp {
  Database database;
  PluginApp plugin{database, std::nullopt, note_session};
  testing::BridgeClient main = plugin.connect();
  testing::BridgeClient note;

  NoteWindowApp() : note(plugin.connect_window("note-s1")) {
    EXPECT_EQ(resolved(main.call("plugin:db|wait_until_ready")), nullptr);
    EXPECT_EQ(resolved(main.call("plugin:db|execute_transaction",
                                 statements({"INSERT INTO sessions (id, title) VALUES ('s1', 'Mine'), ('s2', 'Theirs')",
                                             "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES "
                                             "('d1', 's1', 'note', 'markdown', 'my note'), ('d2', 's2', 'note', 'markdown', 'their note')",
                                             "INSERT INTO tags (id, name) VALUES ('t1', 'Work')",
                                             "INSERT INTO humans (id, name) VALUES ('h1', 'Ada')",
                                             "INSERT INTO session_tags (id, session_id, tag_id) VALUES ('st2', 's2', 't1')"}))),
              json::array({2, 2, 1, 1, 1}));
  }

  json rows(const std::string& sql) { return resolved(main.call("plugin:db|execute", execute_args(sql))); }
  // Everything of the other session and of the shared lists, as the main window reads it.
  json others() {
    return json::array({rows("SELECT * FROM sessions WHERE id <> 's1' ORDER BY id"),
                        rows("SELECT * FROM session_documents WHERE session_id <> 's1' ORDER BY id"),
                        rows("SELECT * FROM session_tags WHERE session_id <> 's1' ORDER BY id"),
                        rows("SELECT id, name, deleted_at FROM tags ORDER BY id"),
                        rows("SELECT id, name, deleted_at FROM humans ORDER BY id")});
  }
};

TEST(WindowSessionTest, TheWindowReadsAndWritesItsOwnSessionAndNothingElseChanges) {
  NoteWindowApp t;
  const auto before = t.others();
  const std::string title_sql = std::string("UPDATE main.sessions SET title = ?, updated_at = ") + kNow + " WHERE id = ?";

  // What the session page does: its title, its note, a new note, a tag (made new), a person.
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args("SELECT id, title FROM sessions WHERE id = ? AND deleted_at IS NULL", {"s1"}))),
            json::parse(R"([{"id":"s1","title":"Mine"}])"));
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args(title_sql, {"Renamed", "s1"}))["type"], "resolve");
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("UPDATE main.session_documents SET body = ?, updated_at = " + std::string(kNow) + " WHERE id = ?",
                                                          {"edited", "d1"}))["type"], "resolve");
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("INSERT INTO main.session_documents (id, session_id, kind, body_format, body) "
                                                          "VALUES ('d1b', 's1', 'summary', 'markdown', 'summary')"))["type"], "resolve");
  const json tag = {{"statements", json::array({{{"sql", "INSERT INTO tags (id, name) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL)"},
                                                  {"params", {"t2", "New", "New"}}},
                                                 {{"sql", "INSERT INTO main.session_tags (id, session_id, tag_id) SELECT ?, ?, (SELECT id FROM tags WHERE name = ? AND deleted_at IS NULL)"},
                                                  {"params", {"st1", "s1", "New"}}}})}};
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute_transaction", tag)), json::array({1, 1}));
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args("SELECT name FROM humans ORDER BY name"))), json::parse(R"([{"name":"Ada"}])"));
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args("SELECT count(*) AS n FROM templates")))[0].contains("n"), true);

  EXPECT_EQ(t.rows("SELECT title FROM sessions WHERE id = 's1'"), json::parse(R"([{"title":"Renamed"}])"));
  EXPECT_EQ(t.rows("SELECT id, body FROM session_documents WHERE session_id = 's1' ORDER BY id"),
            json::parse(R"([{"id":"d1","body":"edited"},{"id":"d1b","body":"summary"}])"));
  EXPECT_EQ(t.rows("SELECT tag_id FROM session_tags WHERE session_id = 's1'"), json::parse(R"([{"tag_id":"t2"}])"));
  // The new tag is the one shared row the window added.
  auto after = t.others();
  EXPECT_EQ(after[3], json::parse(R"([{"id":"t1","name":"Work","deleted_at":null},{"id":"t2","name":"New","deleted_at":null}])"));
  after[3] = before[3];
  EXPECT_EQ(after, before);
}

TEST(WindowSessionTest, RefusesWhatReachesBeyondItsSessionAndRollsBackTheWholeCall) {
  NoteWindowApp t;
  const auto before = t.others();
  const auto own_before = t.rows("SELECT * FROM sessions WHERE id = 's1'");
  const std::string refused(kWindowSessionRefusal);
  const std::string outside = (t.database.dir.path() / "other.db").string();
  const std::vector<std::string> cases{
      // Other sessions' rows, and its own removed.
      "DELETE FROM main.sessions",
      "DELETE FROM sessions WHERE id = 's1'",
      "UPDATE main.sessions SET title = 'gone'",
      "UPDATE main.sessions SET title = 'gone' WHERE id = 's2'",
      "UPDATE main.sessions SET id = 's9' WHERE id = 's1'",
      "INSERT INTO main.sessions (id, title) VALUES ('s3', 'planted')",
      "UPDATE main.session_documents SET body = 'gone' WHERE session_id = 's2'",
      "UPDATE main.session_documents SET session_id = 's1' WHERE id = 'd2'",
      "UPDATE main.session_documents SET session_id = 's2' WHERE id = 'd1'",
      "INSERT INTO main.session_documents (id, session_id, kind, body_format, body) VALUES ('x', 's2', 'note', 'markdown', 'planted')",
      "INSERT OR REPLACE INTO main.session_documents (id, session_id, kind, body_format, body) VALUES ('d2', 's1', 'note', 'markdown', 'taken')",
      "INSERT INTO main.session_documents (id, session_id, kind, body_format, body) VALUES ('d2', 's1', 'note', 'markdown', 'x') "
      "ON CONFLICT(id) DO UPDATE SET body = 'gone'",
      "UPDATE main.session_tags SET deleted_at = 'now' WHERE session_id = 's2'",
      // A write that names its session table without main meets the session's view.
      "UPDATE sessions SET title = 'own' WHERE id = 's1'",
      "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('x', 's1', 'note', 'markdown', 'x')",
      // The shared lists: added to, never changed or removed.
      "UPDATE humans SET name = 'gone'",
      "DELETE FROM tags",
      "INSERT OR REPLACE INTO tags (id, name) VALUES ('t1', 'Replaced')",
      // Tables, views and schema beyond the session page, by any name.
      "SELECT * FROM attachment_local_state",
      "SELECT * FROM voiceprint_candidates",
      "SELECT name FROM sqlite_master",
      "SELECT * FROM session_deletion_conflicts",
      "UPDATE main.humans SET name = 'gone'",
      "ATTACH DATABASE '" + outside + "' AS other",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA table_info(sessions)",
      "CREATE TABLE planted (x)",
      "CREATE TEMP VIEW sessions AS SELECT 1",
      "DROP TABLE tags",
      "BEGIN",
      "SAVEPOINT s; RELEASE s",
      // One statement of its own first: the call is refused whole and its own change rolled back.
      "UPDATE main.sessions SET title = 'own' WHERE id = 's1'; UPDATE main.sessions SET title = 'gone' WHERE id = 's2'",
  };
  for (const auto& sql : cases) EXPECT_EQ(rejected(t.note.call("plugin:db|execute", execute_args(sql))), refused) << sql;
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction",
                                 statements({"UPDATE main.sessions SET title = 'own' WHERE id = 's1'", "DELETE FROM main.sessions"}))),
            refused);
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction",
                                 statements({"UPDATE main.session_documents SET body = 'own' WHERE id = 'd1'",
                                             "UPDATE main.sessions SET title = 'gone'"}))),
            refused);
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_proxy", {{"sql", "DELETE FROM sessions"}, {"params", json::array()}, {"method", "run"}})),
            refused);

  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(t.others(), before);
  EXPECT_EQ(t.rows("SELECT * FROM sessions WHERE id = 's1'"), own_before);
  EXPECT_EQ(t.rows("SELECT body FROM session_documents WHERE id = 'd1'"), json::parse(R"([{"body":"my note"}])"));
  EXPECT_EQ(t.rows("SELECT count(*) AS n FROM sqlite_temp_master"), json::parse(R"([{"n":0}])"));

  // The window still works, and the main window keeps the whole surface.
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("UPDATE main.sessions SET title = 'After' WHERE id = 's1'"))["type"], "resolve");
  EXPECT_EQ(t.main.call("plugin:db|execute", execute_args("DELETE FROM session_tags WHERE id = 'st2'"))["type"], "resolve");
}

TEST(WindowSessionTest, TheSessionPageDeletesItsOwnSessionOnly) {
  NoteWindowApp t;
  const auto before = t.others();
  // The page's deletion: every child table, then the session, one time stamp.
  json list = json::array();
  for (const char* table : {"session_documents", "transcripts", "session_participants", "session_tags", "action_items"})
    list.push_back({{"sql", std::string("UPDATE main.") + table + " SET deleted_at = ?, updated_at = ? WHERE session_id = ? AND deleted_at IS NULL"},
                    {"params", {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", "s1"}}});
  list.push_back({{"sql", "UPDATE main.sessions SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL"},
                  {"params", {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", "s1"}},
                  {"expectedRowsAffected", 1}});
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute_transaction", {{"statements", list}})), json::array({1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(t.rows("SELECT deleted_at FROM sessions WHERE id = 's1'"), json::parse(R"([{"deleted_at":"2026-01-01T00:00:00.000Z"}])"));
  // The same deletion aimed at another session is refused whole.
  for (auto& statement : list) statement["params"][2] = "s2";
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction", {{"statements", list}})), std::string(kWindowSessionRefusal));
  EXPECT_EQ(t.others(), before);
}

// A row of `table` for each session, `s1` the window's and `s2` another's, the columns that name the
// session given.
json two_sessions_rows() {
  return statements({
      "INSERT INTO transcripts (id, session_id) VALUES ('tr1', 's1'), ('tr2', 's2')",
      "INSERT INTO session_participants (id, session_id, display_name) VALUES ('p1', 's1', 'Ada'), ('p2', 's2', 'Bob')",
      "INSERT INTO session_proposals (id, session_id) VALUES ('sp1', 's1'), ('sp2', 's2')",
      "INSERT INTO action_items (id, session_id) VALUES ('a1', 's1'), ('a2', 's2')",
      "INSERT INTO session_tags (id, session_id, tag_id) VALUES ('st1', 's1', 't1')",
      "INSERT INTO session_document_versions (id, document_id, session_id) VALUES ('v1', 'd1', 's1'), ('v2', 'd2', 's2')",
      "INSERT INTO transcript_live_state (transcript_id) VALUES ('tr1'), ('tr2')",
      "INSERT INTO transcript_live_deltas (id, transcript_id, sequence) VALUES ('ld1', 'tr1', 1), ('ld2', 'tr2', 1)",
  });
}

TEST(WindowSessionTest, TheWindowReadsOnlyItsOwnSessionsRows) {
  NoteWindowApp t;
  ASSERT_EQ(t.main.call("plugin:db|execute_transaction", two_sessions_rows())["type"], "resolve");
  // Each query: what the note window gets, while the main window gets every session's rows.
  const std::vector<std::pair<std::string, json>> cases{
      {"SELECT id FROM sessions ORDER BY id", json::parse(R"([{"id":"s1"}])")},
      {"SELECT id, title FROM sessions", json::parse(R"([{"id":"s1","title":"Mine"}])")},
      {"SELECT id FROM session_documents ORDER BY id", json::parse(R"([{"id":"d1"}])")},
      {"SELECT id FROM transcripts", json::parse(R"([{"id":"tr1"}])")},
      {"SELECT id FROM session_participants", json::parse(R"([{"id":"p1"}])")},
      {"SELECT id FROM session_tags", json::parse(R"([{"id":"st1"}])")},
      {"SELECT id FROM session_proposals", json::parse(R"([{"id":"sp1"}])")},
      {"SELECT id FROM action_items", json::parse(R"([{"id":"a1"}])")},
      {"SELECT id FROM session_document_versions", json::parse(R"([{"id":"v1"}])")},
      {"SELECT id FROM transcript_live_deltas", json::parse(R"([{"id":"ld1"}])")},
      {"SELECT count(*) AS n FROM sessions", json::parse(R"([{"n":1}])")},
      {"SELECT s.id, d.id AS document FROM sessions s JOIN session_documents d ON d.session_id = s.id",
       json::parse(R"([{"document":"d1","id":"s1"}])")},
      {"SELECT d.id FROM tags g LEFT JOIN session_tags st ON st.tag_id = g.id LEFT JOIN session_documents d ON d.session_id = st.session_id",
       json::parse(R"([{"id":"d1"}])")},
      {"SELECT (SELECT count(*) FROM session_documents) AS n, (SELECT group_concat(id) FROM transcripts) AS t",
       json::parse(R"([{"n":1,"t":"tr1"}])")},
      {"SELECT id FROM sessions WHERE id IN (SELECT session_id FROM session_documents) OR EXISTS (SELECT 1 FROM sessions WHERE id = 's2')",
       json::parse(R"([{"id":"s1"}])")},
      {"SELECT id FROM (SELECT * FROM session_documents) AS sessions", json::parse(R"([{"id":"d1"}])")},
      {"SELECT id FROM sessions UNION SELECT session_id FROM session_participants", json::parse(R"([{"id":"s1"}])")},
  };
  for (const auto& [sql, own] : cases) {
    EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args(sql))), own) << sql;
    EXPECT_NE(t.rows(sql), own) << sql;
  }
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args("SELECT id FROM temp.sessions"))), json::parse(R"([{"id":"s1"}])"));
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute_proxy", {{"sql", "SELECT id FROM sessions"}, {"params", json::array()}, {"method", "all"}})),
            json::parse(R"({"rows":[["s1"]]})"));

  // What would read another session's rows past the views is refused: main named for a read, a common
  // table expression (whose name would stand for a view's), the schema's views and the temp catalogue.
  for (const std::string sql : {"SELECT * FROM main.sessions", "SELECT id FROM \"main\".session_documents",
                                "SELECT id FROM [MAIN].session_documents", "SELECT id FROM 'main'.transcripts",
                                "SELECT (SELECT count(*) FROM main.sessions) AS n",
                                "WITH sessions AS (SELECT * FROM main.sessions) SELECT * FROM sessions",
                                "WITH search_index_sessions_update AS (SELECT * FROM settings) SELECT * FROM search_index_sessions_update",
                                "with x as (select 1) select * from x",
                                "SELECT count(*) AS n FROM session_deletion_conflicts",
                                "SELECT count(*) AS n FROM session_content_observations",
                                "SELECT name FROM sqlite_temp_master", "SELECT name FROM temp.sqlite_master",
                                "SELECT id FROM sessions; SELECT id FROM main.sessions",
                                "SELECT id FROM -- update\nmain.sessions", "SELECT id FROM /* into */ main.sessions"})
    EXPECT_EQ(rejected(t.note.call("plugin:db|execute", execute_args(sql))), std::string(kWindowSessionRefusal)) << sql;

  // A write reads through the views too: it copies, counts and returns only its own session's rows.
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args(
                "UPDATE main.sessions SET title = (SELECT group_concat(title) FROM sessions) || (SELECT count(*) FROM session_documents) "
                "WHERE id = 's1' RETURNING title, (SELECT count(*) FROM sessions) AS n"))),
            json::parse(R"([{"n":1,"title":"Mine1"}])"));
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute_transaction", statements({
                "INSERT INTO main.session_documents (id, session_id, kind, body_format, body) "
                "SELECT 'copy-' || id, 's1', kind, body_format, body FROM session_documents",
                "UPDATE main.session_tags SET updated_at = 'x' FROM sessions s WHERE s.id = session_tags.session_id"}))),
            json::array({1, 1}));
  for (const std::string sql : {"UPDATE main.sessions SET title = (SELECT group_concat(title) FROM main.sessions) WHERE id = 's1'",
                                "INSERT INTO main.session_documents (id, session_id, kind, body_format, body) "
                                "SELECT 'x' || id, 's1', kind, body_format, body FROM main.session_documents"})
    EXPECT_EQ(rejected(t.note.call("plugin:db|execute", execute_args(sql))), std::string(kWindowSessionRefusal)) << sql;
  EXPECT_EQ(t.rows("SELECT id, session_id, body FROM session_documents ORDER BY id"),
            json::parse(R"([{"body":"my note","id":"copy-d1","session_id":"s1"},{"body":"my note","id":"d1","session_id":"s1"},)"
                        R"({"body":"their note","id":"d2","session_id":"s2"}])"));

  // The main window still reads and writes every session, its statements never meeting the views.
  EXPECT_EQ(t.rows("SELECT id FROM sessions ORDER BY id"), json::parse(R"([{"id":"s1"},{"id":"s2"}])"));
  EXPECT_EQ(resolved(t.main.call("plugin:db|execute", execute_args("UPDATE sessions SET title = 'Main' WHERE id = 's2' RETURNING id"))),
            json::parse(R"([{"id":"s2"}])"));
  EXPECT_EQ(t.rows("SELECT count(*) AS n FROM sqlite_temp_master"), json::parse(R"([{"n":0}])"));
}

// The same statement text from two note windows and the main window, over and over on the pooled
// connections (where statements stay prepared from one call to the next): each gets its own rows.
TEST(WindowSessionTest, StatementsPreparedForOneWindowDoNotServeAnother) {
  NoteWindowApp t;
  auto other = t.plugin.connect_window("note-s2");
  const std::string sql = "SELECT id, title FROM sessions ORDER BY id";
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(resolved(t.note.call("plugin:db|execute", execute_args(sql))), json::parse(R"([{"id":"s1","title":"Mine"}])"));
    ASSERT_EQ(resolved(other.call("plugin:db|execute", execute_args(sql))), json::parse(R"([{"id":"s2","title":"Theirs"}])"));
    ASSERT_EQ(t.rows(sql), json::parse(R"([{"id":"s1","title":"Mine"},{"id":"s2","title":"Theirs"}])"));
    ASSERT_EQ(t.main.call("plugin:db|execute", execute_args("UPDATE sessions SET updated_at = 'x' WHERE id = 's2'"))["type"], "resolve");
  }
}

// The next live-query message on `channel`, skipping those of other channels.
json next_on_channel(testing::BridgeClient& client, int channel) {
  for (;;) {
    auto message = json::parse(client.next_other_text());
    if (message["channel"] == channel) return message["message"];
  }
}

// A live query of a note window reads through its session's views, at first and after each change.
TEST(WindowSessionTest, TheWindowsLiveQueriesSeeOnlyItsSession) {
  NoteWindowApp t;
  const auto subscribed = t.note.call(
      "plugin:db|subscribe", {{"sql", "SELECT id, title FROM sessions ORDER BY id"}, {"params", json::array()}, {"onEvent", "__CHANNEL__:4"}});
  EXPECT_EQ(resolved(subscribed)["analysis"]["kind"], "reactive") << subscribed.dump();
  EXPECT_EQ(next_on_channel(t.note, 4), json::parse(R"({"event":"result","data":[{"id":"s1","title":"Mine"}]})"));
  ASSERT_EQ(t.main.call("plugin:db|execute", execute_args("UPDATE sessions SET title = 'Changed' WHERE id = 's2'"))["type"], "resolve");
  ASSERT_EQ(t.main.call("plugin:db|execute", execute_args("UPDATE sessions SET title = 'Mine too' WHERE id = 's1'"))["type"], "resolve");
  // The changes may come as one re-run or several; each result holds its own session alone.
  for (;;) {
    const auto event = next_on_channel(t.note, 4);
    ASSERT_EQ(event["data"].size(), 1u) << event.dump();
    ASSERT_EQ(event["data"][0]["id"], "s1");
    if (event["data"][0]["title"] == "Mine too") break;
  }

  (void)t.note.call("plugin:db|subscribe", {{"sql", "SELECT id FROM main.sessions"}, {"params", json::array()}, {"onEvent", "__CHANNEL__:5"}});
  EXPECT_EQ(next_on_channel(t.note, 5),
            json::parse(R"({"event":"error","data":"This window may reach only its own session: the statement was refused."})"));
  EXPECT_EQ(t.rows("SELECT count(*) AS n FROM sqlite_temp_master"), json::parse(R"([{"n":0}])"));
}

}  // namespace
}  // namespace db_plugin
