// A window bound to one session (a note window) through the real headless bridge, on the real schema:
// what its page may read and change, and that nothing else changes.
#include <gtest/gtest.h>

#include "../src/window_session_policy.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;
using testing::Database;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

json execute_args(std::string sql, json params = json::array()) { return {{"sql", std::move(sql)}, {"params", std::move(params)}}; }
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
  const std::string title_sql = std::string("UPDATE sessions SET title = ?, updated_at = ") + kNow + " WHERE id = ?";

  // What the session page does: its title, its note, a new note, a tag (made new), a person.
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute", execute_args("SELECT id, title FROM sessions WHERE id = ? AND deleted_at IS NULL", {"s1"}))),
            json::parse(R"([{"id":"s1","title":"Mine"}])"));
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args(title_sql, {"Renamed", "s1"}))["type"], "resolve");
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("UPDATE session_documents SET body = ?, updated_at = " + std::string(kNow) + " WHERE id = ?",
                                                          {"edited", "d1"}))["type"], "resolve");
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("INSERT INTO session_documents (id, session_id, kind, body_format, body) "
                                                          "VALUES ('d1b', 's1', 'summary', 'markdown', 'summary')"))["type"], "resolve");
  const json tag = {{"statements", json::array({{{"sql", "INSERT INTO tags (id, name) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL)"},
                                                  {"params", {"t2", "New", "New"}}},
                                                 {{"sql", "INSERT INTO session_tags (id, session_id, tag_id) SELECT ?, ?, (SELECT id FROM tags WHERE name = ? AND deleted_at IS NULL)"},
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
      "DELETE FROM sessions",
      "DELETE FROM sessions WHERE id = 's1'",
      "UPDATE sessions SET title = 'gone'",
      "UPDATE sessions SET title = 'gone' WHERE id = 's2'",
      "UPDATE sessions SET id = 's9' WHERE id = 's1'",
      "INSERT INTO sessions (id, title) VALUES ('s3', 'planted')",
      "UPDATE session_documents SET body = 'gone' WHERE session_id = 's2'",
      "UPDATE session_documents SET session_id = 's1' WHERE id = 'd2'",
      "UPDATE session_documents SET session_id = 's2' WHERE id = 'd1'",
      "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('x', 's2', 'note', 'markdown', 'planted')",
      "INSERT OR REPLACE INTO session_documents (id, session_id, kind, body_format, body) VALUES ('d2', 's1', 'note', 'markdown', 'taken')",
      "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('d2', 's1', 'note', 'markdown', 'x') "
      "ON CONFLICT(id) DO UPDATE SET body = 'gone'",
      "UPDATE session_tags SET deleted_at = 'now' WHERE session_id = 's2'",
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
      "UPDATE sessions SET title = 'own' WHERE id = 's1'; UPDATE sessions SET title = 'gone' WHERE id = 's2'",
  };
  for (const auto& sql : cases) EXPECT_EQ(rejected(t.note.call("plugin:db|execute", execute_args(sql))), refused) << sql;
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction",
                                 statements({"UPDATE sessions SET title = 'own' WHERE id = 's1'", "DELETE FROM sessions"}))),
            refused);
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction",
                                 statements({"UPDATE session_documents SET body = 'own' WHERE id = 'd1'",
                                             "UPDATE sessions SET title = 'gone'"}))),
            refused);
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_proxy", {{"sql", "DELETE FROM sessions"}, {"params", json::array()}, {"method", "run"}})),
            refused);

  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(t.others(), before);
  EXPECT_EQ(t.rows("SELECT * FROM sessions WHERE id = 's1'"), own_before);
  EXPECT_EQ(t.rows("SELECT body FROM session_documents WHERE id = 'd1'"), json::parse(R"([{"body":"my note"}])"));
  EXPECT_EQ(t.rows("SELECT count(*) AS n FROM sqlite_temp_master"), json::parse(R"([{"n":0}])"));

  // The window still works, and the main window keeps the whole surface.
  EXPECT_EQ(t.note.call("plugin:db|execute", execute_args("UPDATE sessions SET title = 'After' WHERE id = 's1'"))["type"], "resolve");
  EXPECT_EQ(t.main.call("plugin:db|execute", execute_args("DELETE FROM session_tags WHERE id = 'st2'"))["type"], "resolve");
}

TEST(WindowSessionTest, TheSessionPageDeletesItsOwnSessionOnly) {
  NoteWindowApp t;
  const auto before = t.others();
  // The page's deletion: every child table, then the session, one time stamp.
  json list = json::array();
  for (const char* table : {"session_documents", "transcripts", "session_participants", "session_tags", "action_items"})
    list.push_back({{"sql", std::string("UPDATE ") + table + " SET deleted_at = ?, updated_at = ? WHERE session_id = ? AND deleted_at IS NULL"},
                    {"params", {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", "s1"}}});
  list.push_back({{"sql", "UPDATE sessions SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL"},
                  {"params", {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", "s1"}},
                  {"expectedRowsAffected", 1}});
  EXPECT_EQ(resolved(t.note.call("plugin:db|execute_transaction", {{"statements", list}})), json::array({1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(t.rows("SELECT deleted_at FROM sessions WHERE id = 's1'"), json::parse(R"([{"deleted_at":"2026-01-01T00:00:00.000Z"}])"));
  // The same deletion aimed at another session is refused whole.
  for (auto& statement : list) statement["params"][2] = "s2";
  EXPECT_EQ(rejected(t.note.call("plugin:db|execute_transaction", {{"statements", list}})), std::string(kWindowSessionRefusal));
  EXPECT_EQ(t.others(), before);
}

}  // namespace
}  // namespace db_plugin
