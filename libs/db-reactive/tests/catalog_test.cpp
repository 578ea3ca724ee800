#include "db-reactive/schema_catalog.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace db_reactive {
namespace {

using testing::with_db;
using Kind = CatalogObjectKind::Type;

constexpr const char* kSchema = R"sql(
  CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT);
  CREATE INDEX notes_title ON notes(title);
  CREATE VIEW note_titles AS SELECT title FROM notes;
  CREATE VIRTUAL TABLE notes_fts USING fts5(title);
  CREATE VIRTUAL TABLE bare_fts USING "FTS5"(body, content='');
  CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);
)sql";

TEST(SchemaCatalog, MapsTablesAndFts5TablesWithTheirShadowsOnly) {
  with_db(kSchema, [](db_core::Db db) -> async::Task<void> {
    SchemaCatalogCache cache;
    auto loaded = co_await load_schema_catalog(cache, db, false);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) co_return;
    const auto& catalog = **loaded;

    EXPECT_EQ(catalog.objects.at("notes").kind, (CatalogObjectKind{Kind::Table, {}}));
    EXPECT_EQ(catalog.objects.at("note_titles").kind, (CatalogObjectKind{Kind::View, {}}));
    EXPECT_EQ(catalog.objects.at("notes_fts").kind, (CatalogObjectKind{Kind::Virtual, "fts5"}));
    EXPECT_EQ(catalog.objects.at("boxes").kind, (CatalogObjectKind{Kind::Virtual, "rtree"}));
    EXPECT_EQ(catalog.objects.at("boxes_node").kind.type, Kind::Shadow);
    EXPECT_FALSE(catalog.objects.contains("notes_title"));  // indexes are not objects
    for (const auto& [name, object] : catalog.objects) EXPECT_FALSE(name.starts_with("sqlite_")) << name;

    EXPECT_EQ(catalog.names, (std::unordered_set<std::string>{"notes", "note_titles", "notes_fts", "bare_fts", "boxes"}));

    const auto notes = DependencyTarget::table("notes");
    const auto fts = DependencyTarget::virtual_table("notes_fts");
    const auto bare = DependencyTarget::virtual_table("bare_fts");
    EXPECT_EQ(catalog.target_names.at(notes), (std::set<std::string>{"notes"}));
    EXPECT_EQ(catalog.target_names.at(fts),
              (std::set<std::string>{"notes_fts", "notes_fts_config", "notes_fts_content", "notes_fts_data",
                                     "notes_fts_docsize", "notes_fts_idx"}));
    // Contentless: no _content shadow table.
    EXPECT_EQ(catalog.target_names.at(bare).size(), 5u);
    EXPECT_EQ(catalog.target_names.size(), 3u);  // views and rtree tables lead nowhere

    // The two maps hold the same pairs.
    std::size_t pairs = 0;
    for (const auto& [name, targets] : catalog.name_targets) {
      for (const auto& target : targets) EXPECT_TRUE(catalog.target_names.at(target).contains(name));
      pairs += targets.size();
    }
    std::size_t back = 0;
    for (const auto& [target, names] : catalog.target_names) back += names.size();
    EXPECT_EQ(pairs, back);
  });
}

TEST(SchemaCatalog, IsReadAgainOnlyWhenTheSchemaChangesOrWhenForced) {
  with_db(kSchema, [](db_core::Db db) -> async::Task<void> {
    SchemaCatalogCache cache;
    auto first = co_await load_schema_catalog(cache, db, false);
    auto second = co_await load_schema_catalog(cache, db, false);
    EXPECT_EQ(first->get(), second->get());  // the cached snapshot, not reread

    auto forced = co_await load_schema_catalog(cache, db, true);
    EXPECT_NE(first->get(), forced->get());
    EXPECT_EQ(**first, **forced);

    co_await testing::exec(db, "CREATE TABLE tags(id INTEGER)");
    auto changed = co_await load_schema_catalog(cache, db, false);
    EXPECT_GT((*changed)->schema_version, (*first)->schema_version);
    EXPECT_TRUE((*changed)->name_targets.contains("tags"));
    EXPECT_EQ((*first)->name_targets.count("tags"), 0u);  // a caller's snapshot never changes
  });
}

TEST(SchemaCatalog, ObjectsAreKeyedByNameAcrossSchemas) {
  // A temp-schema object reported after the main one of the same name replaces it.
  const auto catalog = build_schema_catalog(
      7, {{"v", SchemaText{"view", "CREATE VIEW v AS SELECT 1"}}},
      {{"v", "table"}, {"v", "view"}, {"sqlite_sequence", "table"}, {"odd", "something"}, {"v2", "virtual"}});
  EXPECT_EQ(catalog.objects.at("v").kind.type, Kind::View);
  EXPECT_EQ(catalog.objects.at("odd").kind.type, Kind::Table);
  EXPECT_EQ(catalog.objects.at("v2").kind, (CatalogObjectKind{Kind::Virtual, std::nullopt}));
  EXPECT_FALSE(catalog.objects.contains("sqlite_sequence"));
  EXPECT_EQ(catalog.schema_version, 7);
}

TEST(SchemaCatalog, VirtualTableModuleIsTheTokenAfterUsing) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"CREATE VIRTUAL TABLE t USING fts5(a)", "fts5"},
      {"CREATE VIRTUAL TABLE t USING FTS5 (a)", "fts5"},
      {"create virtual table t using \"Fts5\"(a)", "fts5"},
      {"CREATE VIRTUAL TABLE t USING [fts5](a)", "fts5"},
      {"CREATE VIRTUAL TABLE t USING `rtree`(a)", "rtree"},
      {"CREATE VIRTUAL TABLE t USING 'fts5'(a)", "'fts5'"},
      {"CREATE VIRTUAL TABLE t\nUSING fts5(a)", std::nullopt},
      {"CREATE VIRTUAL TABLE t USING   fts5", "fts5"},
      {"CREATE VIRTUAL TABLE t USING (a)", std::nullopt},
      {"CREATE TABLE t(a)", std::nullopt},
  };
  for (const auto& [sql, module] : cases) EXPECT_EQ(virtual_table_module(sql), module) << sql;
  EXPECT_EQ(virtual_table_target("t", "FTS5"), DependencyTarget::virtual_table("t"));
  EXPECT_EQ(virtual_table_target("t", "rtree"), std::nullopt);
  EXPECT_TRUE(fts5_shadow_table_names("t", std::nullopt).empty());
}

}  // namespace
}  // namespace db_reactive
