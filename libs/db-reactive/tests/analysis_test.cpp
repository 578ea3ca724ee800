#include "db-reactive/dependency_analysis.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>

#include "fixture.hpp"

namespace db_reactive {
namespace {

using testing::with_db;

constexpr const char* kSchema = R"sql(
  CREATE TABLE sessions(id TEXT PRIMARY KEY, title TEXT, folder TEXT);
  CREATE INDEX sessions_title ON sessions(title);
  CREATE TABLE notes(id INTEGER PRIMARY KEY, session_id TEXT, body TEXT);
  CREATE TABLE "Tags"(id INTEGER PRIMARY KEY, name TEXT);
  CREATE VIEW note_counts AS SELECT session_id, count(*) AS n FROM notes GROUP BY session_id;
  CREATE VIEW session_notes AS SELECT s.title, n.body FROM sessions s JOIN notes n ON n.session_id = s.id;
  CREATE VIEW titled_notes AS SELECT title, n.body FROM sessions JOIN notes n ON n.session_id = sessions.id;
  CREATE VIRTUAL TABLE notes_fts USING fts5(body);
  CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);
)sql";

TargetSet tables(std::initializer_list<const char*> names) {
  TargetSet out;
  for (const char* name : names) out.insert(DependencyTarget::table(name));
  return out;
}

TEST(DependencyAnalysis, FindsWhatThePlanReads) {
  with_db(kSchema, [](db_core::Db db) -> async::Task<void> {
    struct Case {
      std::string sql;
      DependencyAnalysis expected;
    };
    const std::vector<Case> cases{
        {"SELECT * FROM sessions WHERE title = ?", DependencyAnalysis::reactive(tables({"sessions"}))},
        {"SELECT a.id FROM sessions a JOIN sessions b ON a.folder = b.id", DependencyAnalysis::reactive(tables({"sessions"}))},
        {"SELECT * FROM sessions s LEFT JOIN notes AS n ON n.session_id = s.id",
         DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
        {"SELECT * FROM \"sessions\" s WHERE s.id IN (SELECT session_id FROM [notes] x)",
         DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
        {"SELECT * FROM main.sessions WHERE id = 'a'", DependencyAnalysis::reactive(tables({"sessions"}))},
        {"SELECT * FROM Tags", DependencyAnalysis::reactive(tables({"Tags"}))},
        {"SELECT rowid FROM notes_fts WHERE notes_fts MATCH 'x'",
         DependencyAnalysis::reactive({DependencyTarget::virtual_table("notes_fts")})},
        {"SELECT 1", DependencyAnalysis::non_reactive("query has no reactive dependencies")},
        // "tags" differs from "Tags" in case: the plan row does not name a catalog object, and the table
        // read is "Tags".
        {"SELECT * FROM tags", DependencyAnalysis::reactive(tables({"Tags"}))},
        // Aliases the SQL text does not show (after a comma, inside a view): every table read counts.
        {"SELECT * FROM sessions s, notes n WHERE n.session_id = s.id",
         DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
        {"SELECT * FROM session_notes", DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
        {"SELECT * FROM session_notes", DependencyAnalysis::reactive(tables({"notes", "sessions"}))},  // cached
        {"SELECT * FROM titled_notes WHERE title = ?", DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
        {"SELECT * FROM notes_fts f WHERE notes_fts MATCH 'x'", DependencyAnalysis::reactive({DependencyTarget::virtual_table("notes_fts")})},
        {"SELECT * FROM boxes",
         DependencyAnalysis::non_reactive("unsupported reactive dependency: boxes (virtual table module `rtree`)")},
        {"SELECT * FROM sessions s JOIN note_counts c ON c.session_id = s.id",
         DependencyAnalysis::non_reactive(
             "unsupported reactive dependency: note_counts (view expansion missing from query plan)")},
        {"SELEC 1", DependencyAnalysis::non_reactive(
                        "error returned from database: (code: 1) near \"SELEC\": syntax error")},
        // Live queries only read.
        {"DELETE FROM notes", DependencyAnalysis::non_reactive("a live query may only read")},
        {"ATTACH ':memory:' AS other", DependencyAnalysis::non_reactive("error returned from database: (code: 23) not authorized")},
        {"SELECT * FROM notes; SELECT * FROM sessions", DependencyAnalysis::reactive(tables({"notes", "sessions"}))},
    };
    SchemaCatalogCache cache;
    for (const auto& c : cases) {
      auto analysis = co_await analyse_query_dependencies(db, cache, c.sql);
      EXPECT_EQ(analysis, c.expected) << c.sql << "\n got " << ::json::to_text(analysis);
    }
    // Nothing was run: the DELETE was only planned (and refused).
    co_await testing::exec(db, "INSERT INTO notes(body) VALUES ('kept')");
    auto analysis = co_await analyse_query_dependencies(db, cache, "DELETE FROM notes");
    EXPECT_FALSE(analysis.is_reactive());
    EXPECT_EQ(co_await testing::read(db, "SELECT count(*) AS n FROM notes"), nlohmann::json::parse(R"([{"n":1}])"));
  });
}

TEST(DependencyAnalysis, AliasesAreTakenOnlyAfterFromAndJoin) {
  const std::unordered_set<std::string> names{"sessions", "notes", "tags"};
  struct Case {
    std::string sql;
    AliasMap aliases;
  };
  const std::vector<Case> cases{
      {"SELECT * FROM sessions s", {{"s", "sessions"}}},
      {"select * from sessions as S", {{"S", "sessions"}}},
      {"SELECT * FROM sessions WHERE id = 1", {}},
      {"SELECT * FROM sessions notes", {}},  // an alias that names another table
      {"SELECT * FROM \"sessions\" s INNER JOIN [notes] n ON 1", {{"s", "sessions"}, {"n", "notes"}}},
      {"SELECT * FROM 'sessions' s", {}},
      {"SELECT * FROM sessions s CROSS JOIN tags t", {{"s", "sessions"}, {"t", "tags"}}},
      {"SELECT * FROM (sessions) s2", {{"s2", "sessions"}}},
      {"SELECT * FROM sessions", {}},
      {"SELECT * FROM sessions,notes n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_table_aliases(c.sql, names), c.aliases) << c.sql;
}

TEST(DependencyAnalysis, PlanRowsAndIdentifiers) {
  EXPECT_EQ(plan_detail_object("SEARCH s USING INDEX sessions_title (title=?)"), "s");
  EXPECT_EQ(plan_detail_object("  SCAN notes_fts VIRTUAL TABLE INDEX 0:M1"), "notes_fts");
  EXPECT_EQ(plan_detail_object("SCAN CONSTANT ROW"), "CONSTANT");
  EXPECT_EQ(plan_detail_object("USE TEMP B-TREE FOR ORDER BY"), std::nullopt);
  EXPECT_EQ(plan_detail_object("scan notes"), std::nullopt);
  EXPECT_EQ(plan_detail_object("SCAN "), std::nullopt);

  EXPECT_EQ(normalise_identifier("(main.\"notes\"),"), "notes");
  EXPECT_EQ(normalise_identifier("[a b]"), "a b");
  EXPECT_EQ(normalise_identifier("'x'"), "'x'");
  EXPECT_EQ(normalise_identifier("\""), "\"");
}

}  // namespace
}  // namespace db_reactive
