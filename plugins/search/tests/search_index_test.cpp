// The index files, their version check, and writing and finding documents.
#include <search-plugin/search_index.hpp>

#include <search_testing.hpp>
#include <test-support/temp_dir.hpp>

#include <db-core/sqlite.hpp>
#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace search_plugin {
namespace {

namespace fs = std::filesystem;

SearchIndex open_index(const fs::path& base) {
  auto index = SearchIndex::open(base);
  if (!index) throw std::runtime_error(index.error().message);
  return std::move(*index);
}

using search_testing::ids;

TEST(SearchIndexOpen, KeepsAnIndexOfTheCurrentVersionAndDiscardsAnyOther) {
  test_support::TempDir base;
  const auto dir = base.path() / "search_index";
  {
    auto index = open_index(base.path());
    EXPECT_EQ(base.read_file("search_index/schema_version"), "3");
    EXPECT_TRUE(*index.needs_full_reindex());
    ASSERT_TRUE(index.upsert({"session", "s0"}, {"Stale", "left from before"}));
    ASSERT_TRUE(index.reset_for_full_reindex());
    EXPECT_TRUE(ids(index, "stale").empty());
    ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
  }
  {
    auto reopened = open_index(base.path());
    EXPECT_FALSE(*reopened.needs_full_reindex());
    EXPECT_EQ(ids(reopened, "budget"), std::vector<std::string>{"session:s1"});
  }

  const struct {
    const char* name;
    std::optional<std::string> version;  // none: the file is missing
  } stale[] = {{"layout 1", "1"}, {"layout 2", "2"}, {"missing version", std::nullopt}, {"garbage", "one"}};
  for (const auto& c : stale) {
    {
      auto index = open_index(base.path());
      ASSERT_TRUE(index.reset_for_full_reindex());
      ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
    }
    base.write_file("search_index/leftover/segment", "old engine data");
    if (c.version) base.write_file("search_index/schema_version", *c.version);
    else fs::remove(dir / "schema_version");

    auto index = open_index(base.path());
    EXPECT_TRUE(ids(index, "budget").empty()) << c.name;
    EXPECT_TRUE(*index.needs_full_reindex()) << c.name;
    EXPECT_FALSE(fs::exists(dir / "leftover")) << c.name;
    EXPECT_EQ(base.read_file("search_index/schema_version"), "3") << c.name;
  }
}

TEST(SearchIndexOpen, StartsAfreshWhenTheIndexDatabaseIsDamaged) {
  test_support::TempDir base;
  { open_index(base.path()); }
  base.write_file("search_index/index.db", std::string(4096, 'x'));
  auto index = open_index(base.path());
  EXPECT_TRUE(*index.needs_full_reindex());
  ASSERT_TRUE(index.upsert({"human", "h1"}, {"Ana", ""}));
  EXPECT_EQ(ids(index, "ana"), std::vector<std::string>{"human:h1"});
}

TEST(SearchIndexOpen, FailsWhenTheDirectoryCannotBeCreated) {
  test_support::TempDir base;
  base.write_file("search_index", "a file in the way");
  EXPECT_FALSE(SearchIndex::open(base.path()));
}

class SearchIndexDocuments : public ::testing::Test {
 protected:
  test_support::TempDir base;
  SearchIndex index = open_index(base.path());
};

TEST_F(SearchIndexDocuments, FindsStemmedAndFoldedWordsTitleMatchesFirst) {
  ASSERT_TRUE(index.apply(std::vector<IndexChange>{
      {{"session", "s1"}, DocumentText{"Roadmap planning", "We discussed the café budget"}},
      {{"session", "s2"}, DocumentText{"Budget", "Quarterly numbers"}},
      {{"human", "h1"}, DocumentText{"Ana Lima", "ana@example.com\nProduct manager"}},
  }));
  const struct {
    const char* query;
    std::vector<std::string> expected;
  } cases[] = {
      {"budget", {"session:s2", "session:s1"}},  // the title match ranks first
      {"BUDGETS", {"session:s2", "session:s1"}},
      {"cafe", {"session:s1"}},
      {"planned roadmaps", {"session:s1"}},
      {"budget roadmap", {"session:s1"}},        // every word must match
      {"ana@example.com", {"human:h1"}},
      {"managers", {"human:h1"}},
      {"nothing", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(index, c.query), c.expected) << c.query;
}

TEST_F(SearchIndexDocuments, QuerySyntaxInTheInputIsSearchedAsText) {
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"NEAR title", "a OR b \"quoted\" (x*)"}));
  for (const char* query : {"\"", "NEAR(", "title:near", "a OR", "x*", "(", "\"quoted", "-b", "^a"}) {
    EXPECT_TRUE(search_testing::run(index, {.text = query})) << query;
  }
  EXPECT_EQ(ids(index, "\"quoted\""), std::vector<std::string>{"session:s1"});
  EXPECT_EQ(ids(index, "OR"), std::vector<std::string>{"session:s1"});
}

TEST_F(SearchIndexDocuments, UpsertReplacesTheTextAndRemoveDeletesIt) {
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"First title", "alpha"}));
  ASSERT_TRUE(index.upsert({"organization", "s1"}, {"Alpha Corp", ""}));  // same id, other type
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"Second title", "beta"}));
  EXPECT_EQ(ids(index, "alpha"), std::vector<std::string>{"organization:s1"});
  EXPECT_EQ(ids(index, "beta"), std::vector<std::string>{"session:s1"});
  EXPECT_TRUE(ids(index, "first").empty());

  ASSERT_TRUE(index.remove({"session", "s1"}));
  ASSERT_TRUE(index.remove({"session", "never indexed"}));
  EXPECT_TRUE(ids(index, "beta").empty());
  EXPECT_EQ(ids(index, "alpha"), std::vector<std::string>{"organization:s1"});

  // A removal and a later upsert of the same key in one batch leave the upserted text.
  ASSERT_TRUE(index.apply(std::vector<IndexChange>{{{"session", "s1"}, std::nullopt},
                                                   {{"session", "s1"}, DocumentText{"Back", "gamma"}}}));
  EXPECT_EQ(ids(index, "gamma"), std::vector<std::string>{"session:s1"});
}

// A batch waiting for the database (here held by another connection, as a long batch holds it) does
// not hold up a search, which sees the index as last committed.
TEST_F(SearchIndexDocuments, SearchesWhileABatchWaitsToBeWritten) {
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
  auto other = db_core::Connection::open({.path = base.path() / "search_index" / "index.db", .foreign_keys = false});
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  std::latch writing(1);
  auto batch = std::async(std::launch::async, [&] {
    writing.count_down();
    return index.upsert({"session", "s2"}, {"Budget", "numbers"});
  });
  writing.wait();
  EXPECT_EQ(ids(index, "budget"), std::vector<std::string>{"session:s1"});
  ASSERT_TRUE(other->execute("ROLLBACK"));
  EXPECT_TRUE(batch.get());
  EXPECT_EQ(ids(index, "budget"), (std::vector<std::string>{"session:s2", "session:s1"}));
}

}  // namespace
}  // namespace search_plugin
