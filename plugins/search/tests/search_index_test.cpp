// The index files, their version check, and writing and finding documents.
#include <search-plugin/search_index.hpp>

#include <search_testing.hpp>
#include <test-support/temp_dir.hpp>

#include <db-core/sqlite.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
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

const RebuildTarget kTarget{4, "2026-06-01T10:00:00.000Z"};

// A rebuild of `documents` run to its end.
void rebuild_with(SearchIndex& index, const std::vector<IndexChange>& documents) {
  ASSERT_TRUE(index.begin_rebuild(kTarget));
  ASSERT_TRUE(index.apply(documents));
  ASSERT_TRUE(index.finish_rebuild());
}

TEST(SearchIndexOpen, KeepsAnIndexOfTheCurrentVersionAndDiscardsAnyOther) {
  test_support::TempDir base;
  const auto dir = base.path() / "search_index";
  {
    auto index = open_index(base.path());
    EXPECT_EQ(base.read_file("search_index/schema_version"), "3");
    EXPECT_TRUE(*index.needs_full_reindex());
    ASSERT_TRUE(index.upsert({"session", "s0"}, {"Stale", "left from before"}));
    ASSERT_TRUE(index.begin_rebuild(kTarget));
    EXPECT_TRUE(ids(index, "stale").empty());
    ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
    ASSERT_TRUE(index.finish_rebuild());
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
      rebuild_with(index, {{{"session", "s1"}, DocumentText{"Weekly sync", "budget review"}}});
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

// The old index answers until the new one is complete and then not at all; a process that ends in the
// middle (no destructor runs: its connections are left open, its log unmerged) leaves the old index
// whole and the new one as far as it got, which the next open goes on with. After the switch the
// log is emptied into the file.
TEST(SearchIndexRebuild, BuildsBesideTheOldIndexSurvivesACrashAndSwitchesWhenComplete) {
  test_support::TempDir base;
  const auto dir = base.path() / "search_index";
  {
    auto index = open_index(base.path());
    rebuild_with(index, {{{"session", "s1"}, DocumentText{"Weekly sync", "budget review"}},
                         {{"session", "s2"}, DocumentText{"Old notes", "budget archive"}}});
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto index = SearchIndex::open(base.path());
    const std::vector<IndexChange> batch{{{"session", "s1"}, DocumentText{"Weekly sync", "budget plan"}}};
    const bool written = index && index->begin_rebuild(kTarget) && index->apply(batch);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto index = open_index(base.path());
  EXPECT_FALSE(*index.needs_full_reindex());
  EXPECT_EQ(index.rebuild_under_way(), kTarget);
  EXPECT_EQ(ids(index, "budget"), (std::vector<std::string>{"session:s1", "session:s2"}));
  EXPECT_TRUE(ids(index, "plan").empty());
  ASSERT_TRUE(index.upsert({"human", "h1"}, {"Ana", "budget owner"}));
  EXPECT_EQ(ids(index, "archive"), std::vector<std::string>{"session:s2"});

  ASSERT_TRUE(index.finish_rebuild());
  EXPECT_EQ(index.rebuild_under_way(), std::nullopt);
  EXPECT_EQ(ids(index, "budget"), (std::vector<std::string>{"human:h1", "session:s1"}));
  EXPECT_EQ(ids(index, "plan"), std::vector<std::string>{"session:s1"});
  EXPECT_TRUE(ids(index, "archive").empty());
  EXPECT_FALSE(fs::exists(dir / "rebuild.db"));
  std::error_code no_log;
  EXPECT_LE(fs::file_size(dir / "index.db-wal", no_log), 1u << 20);

  auto reopened = open_index(base.path());
  EXPECT_EQ(ids(reopened, "budget"), (std::vector<std::string>{"human:h1", "session:s1"}));
  EXPECT_EQ(reopened.rebuild_under_way(), std::nullopt);
}

// With no complete index (a first build), searches read the index being built: the hits so far.
// A rebuild discarded leaves writes to the index that answers.
TEST(SearchIndexRebuild, AFirstBuildAnswersWithTheHitsSoFar) {
  test_support::TempDir base;
  auto index = open_index(base.path());
  ASSERT_TRUE(index.begin_rebuild(kTarget));
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
  EXPECT_EQ(ids(index, "budget"), std::vector<std::string>{"session:s1"});
  EXPECT_TRUE(*index.needs_full_reindex());
  ASSERT_TRUE(index.finish_rebuild());
  EXPECT_FALSE(*index.needs_full_reindex());

  ASSERT_TRUE(index.begin_rebuild(kTarget));
  ASSERT_TRUE(index.discard_rebuild());
  EXPECT_FALSE(fs::exists(base.path() / "search_index" / "rebuild.db"));
  ASSERT_TRUE(index.upsert({"session", "s2"}, {"Budget", ""}));
  EXPECT_EQ(ids(index, "budget"), (std::vector<std::string>{"session:s2", "session:s1"}));
}

// At the end of the run a write under way is interrupted and rolled back whole (unless it ended
// first); later writes are refused, searches go on.
TEST(SearchIndexRebuild, StopWritesEndsTheWriteUnderWayAndRefusesMore) {
  test_support::TempDir base;
  auto index = open_index(base.path());
  ASSERT_TRUE(index.begin_rebuild(kTarget));
  ASSERT_TRUE(index.upsert({"session", "s1"}, {"Weekly sync", "budget review"}));
  std::vector<IndexChange> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back({{"session", "b" + std::to_string(i)}, DocumentText{"Budget", "numbers and more numbers"}});
  std::latch writing(1);
  auto written = std::async(std::launch::async, [&] {
    writing.count_down();
    return index.apply(batch);
  });
  writing.wait();
  index.stop_writes();
  const auto first = written.get();
  if (!first) {
    EXPECT_TRUE(first.error().closing) << first.error().message;
  }
  const auto refused = index.upsert({"session", "s3"}, {"Budget", ""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().closing);
  search_plugin::SearchQuery all;
  all.text = "budget ";
  all.limit = 100;
  const auto found = search_testing::run(index, all);
  ASSERT_TRUE(found);
  // The batch either ended before the stop or was rolled back whole.
  EXPECT_EQ(found->hits.size(), first ? 100u : 1u);
  EXPECT_EQ(found->has_more, static_cast<bool>(first));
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

// Trigrams are kept only for documents with letters of a script written without spaces, yet a
// substring scores as in a trigram table of every document (and a word as in a word table of all).
TEST_F(SearchIndexDocuments, TrigramScoresCountEveryDocument) {
  const std::vector<DocumentText> texts = {
      {"週次会議", "会議室の予約 budget"},
      {"Budget", "会議室 notes and more notes"},
      {"Weekly sync", "budget review with a much longer body than the others have"},
      {"Planning", "roadmap"},
      {"Hiring", "candidates budget"},
      {"Retro", "what went well"},
  };
  std::vector<IndexChange> changes;
  for (std::size_t i = 0; i < texts.size(); ++i) changes.push_back({{"session", "s" + std::to_string(i)}, texts[i]});
  ASSERT_TRUE(index.apply(changes));

  auto reference = db_core::Connection::open({});
  ASSERT_TRUE(reference);
  ASSERT_TRUE(reference->execute(
      "CREATE VIRTUAL TABLE w USING fts5(title, body, tokenize = 'porter unicode61 remove_diacritics 2');"
      "CREATE VIRTUAL TABLE g USING fts5(title, body, tokenize = 'trigram');"));
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (const char* table : {"w", "g"}) {
      auto insert = reference->prepare(std::string("INSERT INTO ") + table + " (rowid, title, body) VALUES (?1, ?2, ?3)");
      (void)insert->bind_int64(1, static_cast<std::int64_t>(i));
      (void)insert->bind_text(2, texts[i].title);
      (void)insert->bind_text(3, texts[i].body);
      ASSERT_TRUE(insert->run());
    }
  // The sum of the parts' BM25 by rowid, as a table of the whole library gives it.
  auto expected_scores = [&](const CompiledQuery& compiled) {
    std::map<std::string, double> sums;
    for (auto [table, expression] : {std::pair{"w", compiled.word_expression}, std::pair{"g", compiled.gram_expression}}) {
      if (expression.empty()) continue;
      auto stmt = reference->prepare(std::string("SELECT rowid, bm25(") + table + ", 5.0, 1.0) FROM " + table +
                                     " WHERE " + table + " MATCH ?1");
      (void)stmt->bind_text(1, expression);
      while (*stmt->step()) sums["s" + std::to_string(stmt->column_int64(0))] -= stmt->column_double(1);
    }
    return sums;
  };
  for (const SearchQuery& query : {SearchQuery{.text = "会議室"}, SearchQuery{.text = "会議室 budget ", .match = SearchMatch::any},
                                   SearchQuery{.text = "会議室 budget "}}) {
    auto compiled = compile_query(query, search_testing::splitter());
    ASSERT_TRUE(compiled);
    ASSERT_FALSE(compiled->gram_expression.empty());
    auto found = index.search(*compiled);
    ASSERT_TRUE(found) << found.error().message;
    const auto expected = expected_scores(*compiled);
    ASSERT_EQ(found->hits.size(), query.match == SearchMatch::any ? expected.size() : 2u) << query.text;
    for (const auto& hit : found->hits)
      EXPECT_EQ(hit.score, static_cast<float>(expected.at(hit.key.entity_id))) << query.text << " " << hit.key.entity_id;
  }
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
